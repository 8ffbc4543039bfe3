#include "app/calls/capture_status_content.h"

#include "capture/encoding/silence_meter.h"

#include <cmath>
#include <limits>

namespace penlow {

CaptureFacts CaptureFacts::of(const CaptureSession& session) {
    CaptureFacts facts;
    facts.state = session.state();
    facts.elapsed = session.elapsed();
    facts.micHealthy = session.micHealthy();
    facts.systemHealthy = session.systemHealthy();
    facts.silent = session.silent();
    facts.uploads = session.uploads();
    facts.error = session.error();
    facts.errorDetails = session.errorDetails();
    facts.meetingID = session.meetingID();
    facts.canStop = session.canStop();
    facts.stopping = session.stopping();
    return facts;
}

QString elapsedText(double seconds) {
    long long whole = 0;
    if (std::isfinite(seconds) && seconds > 0) {
        // 2^63 is exactly representable; anything at or past it would not
        // fit the integer, and converting it would be undefined.
        constexpr double limit = 9223372036854775808.0;
        whole = seconds >= limit ? std::numeric_limits<long long>::max()
                                 : static_cast<long long>(seconds);
    }
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

CaptureStatusContent CaptureStatusContent::of(const CaptureFacts& facts) {
    CaptureStatusContent content;
    content.notesShown = facts.meetingID.has_value();
    switch (facts.state) {
    case CaptureState::preparing:
        content.layout = Layout::preparing;
        return content;
    case CaptureState::finished:
        content.layout = Layout::finished;
        return content;
    default:
        break;
    }

    content.layout = Layout::live;
    const bool needsSignIn = facts.state == CaptureState::needsSignIn;
    const QString word = needsSignIn ? QStringLiteral("Uploads paused")
                         : facts.state == CaptureState::listening
                             ? QStringLiteral("Listening")
                             : QStringLiteral("Capture stopped");
    content.headline = word + QStringLiteral(" · ") + elapsedText(facts.elapsed);
    const auto mark = [](bool healthy) {
        return healthy ? QStringLiteral("✓") : QStringLiteral("—");
    };
    content.healthLine = QStringLiteral("mic ") + mark(facts.micHealthy) +
                         QStringLiteral(" · system audio ") + mark(facts.systemHealthy);
    content.uploadLine = QString::asprintf("%lld mic · %lld system segments uploaded",
                                           static_cast<long long>(facts.uploads.local),
                                           static_cast<long long>(facts.uploads.remote));
    content.silenceWarning = facts.silent;

    if (needsSignIn) {
        content.signInNotice = true;
        content.noticeLine = facts.error.value_or(CaptureSession::signInMessage);
        content.noticeDetails = facts.errorDetails;
    } else if (facts.error) {
        content.errorNotice = true;
        content.noticeLine = *facts.error;
        content.noticeDetails = facts.errorDetails;
    }

    const bool lettingGo =
        facts.state == CaptureState::failed || facts.state == CaptureState::superseded;
    content.stopShown = facts.canStop;
    // A second press while a stop runs would reach the model again and open
    // the browser before the notes exist.
    content.stopEnabled =
        facts.canStop && facts.state != CaptureState::uploading && !facts.stopping;
    // A stop that keeps failing must not hold the call (and the update hold
    // and the organisation) for ever: the member can always let it go; the
    // call then stays among the open calls on the server.
    content.backShown = lettingGo;
    content.backEnabled = lettingGo && !facts.stopping;
    return content;
}

} // namespace penlow
