// The watch over a listening call: upload status every second, ownership on
// the server every fifth second, and the pause for a new sign-in.
#include "async/clock.h"
#include "base/error.h"
#include "capture/audio/capture_audio.h"
#include "capture/session/capture_session.h"
#include "capture/upload/upload_queue.h"
#include "server/http_failure.h"

#include <QScopeGuard>

#include <algorithm>

namespace penlow {

namespace {
const QString openedElsewhereMessage =
    QStringLiteral("This call was opened elsewhere — finish it in that session, or return to the "
                   "browser lobby.");
const QString serverStoppedMessage = QStringLiteral(
    "The server stopped this recording — open the browser to review the audio already saved.");
// With one-second sleeps, ticks 5, 10, 15 and so on also poll ownership.
constexpr int ownershipEveryTicks = 5;
} // namespace

// Cancels any earlier monitor first, so a restart replaces the old loop rather than adding a
// second one.
void CaptureSession::startMonitor() {
    cancelMonitor();
    QPointer<CaptureSession> weak(this);
    auto clock = m_clock;
    m_monitor.emplace(
        [weak, clock](CancellationToken token) { return monitorLoop(weak, clock, token); });
}

// Checks cancellation before each sleep and treats a cancelled sleep as the end. After each wake
// it returns for good once the session is gone, a stop runs or the state is no longer listening,
// so a listening call needs startMonitor again to be watched.
QCoro::Task<void> CaptureSession::monitorLoop(QPointer<CaptureSession> session,
                                              std::shared_ptr<Clock> clock,
                                              CancellationToken token) {
    int ticks = 0;
    for (;;) {
        if (token.isCancelled())
            co_return;
        try {
            co_await clock->sleep(seconds(1), token);
        } catch (const CancellationError&) {
            co_return;
        }
        if (!session || session->m_stopping || session->m_state != CaptureState::listening)
            co_return;
        co_await session->refreshUploadStatus();
        ++ticks;
        // The session is checked again after the refresh; the poll receives the monitor's token,
        // so cancelling the monitor also cancels its requests.
        if (session && ticks % ownershipEveryTicks == 0)
            co_await session->pollOwnership(token);
    }
}

// Copies the queue status and clears the upload client's failure log once nothing is pending. The
// failure to show is the upload client's latest HTTP failure while anything is pending, else the
// queue's own error text.
QCoro::Task<void> CaptureSession::refreshUploadStatus() {
    if (!m_queue)
        co_return;
    setUploads(m_queue->status());
    if (m_uploads.pending == 0 && m_uploadHTTP)
        m_uploadHTTP->clearFailures();

    std::optional<ErrorPresentation> failure;
    if (m_uploads.pending >= 1 && m_uploadHTTP)
        failure = m_uploadHTTP->latestFailure();
    if (!failure && m_uploads.error)
        failure = ErrorPresentation(PenlowError(*m_uploads.error));

    // The error line belongs to the uploads only while it shows their last
    // failure (or nothing); a start failure, a halt or an ownership message
    // stays in place.
    if (m_error == m_uploadMessage) {
        // Logged when it changes, not every second.
        if (failure && m_errorDetails != failure->detailLine())
            failure->log();
        setError(failure ? std::optional(failure->humanLine()) : std::nullopt);
        setErrorDetails(std::nullopt);
        setErrorDetails(failure ? std::optional(failure->detailLine()) : std::nullopt);
    }
    // Remembered so the next refresh can tell whether the error line still shows the uploads'
    // message; after a halt replaces it, m_error no longer equals this value and later refreshes
    // leave the line alone.
    m_uploadMessage = failure ? std::optional(failure->humanLine()) : std::nullopt;
}

// The public entry passes an empty token, so this poll cannot be cancelled.
QCoro::Task<void> CaptureSession::pollOwnership() {
    return pollOwnership(CancellationToken());
}

QCoro::Task<void> CaptureSession::pollOwnership(CancellationToken token) {
    // The monitor holds the session weakly: one released during the poll is
    // left alone.
    QPointer<CaptureSession> self(this);
    std::exception_ptr failure;
    try {
        co_await checkOwnership(token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is reported when the check succeeded, the session was released, a stop runs, a
    // sign-in is already awaited or the monitor was cancelled.
    if (!self || !failure || m_stopping || m_state == CaptureState::needsSignIn ||
        token.isCancelled())
        co_return;
    if (auto refused = HTTPFailure::signInRefusal(failure))
        needsSignIn(*refused);
    else
        present(failure); // the next poll tries again
}

// Yields true only when this host session is listed in the snapshot's presence and the manifest's
// last part is this recording and not stopped, or stopped while a stop runs. It yields false
// without requests when any ID is missing or after the session is released; in every other false
// case the call is superseded.
QCoro::Task<bool> CaptureSession::checkOwnership(CancellationToken token) {
    if (!m_meetingID || !m_recordingID || !m_hostSessionID)
        co_return false;
    // The requests run on a copy of the API and the session is looked at
    // again only while it exists: the monitor may outlive it.
    QPointer<CaptureSession> self(this);
    const MeetAPI api = m_api;
    const QString manifestPath = meetingPath(QStringLiteral("/recording/manifest"));
    const JSON snapshot = co_await api.call(meetingPath(QStringLiteral("/sessions/snapshot")),
                                            "GET", std::nullopt, token);
    if (!self)
        co_return false;
    const JSON manifest = co_await api.call(manifestPath, "GET", std::nullopt, token);
    if (!self)
        co_return false;

    const auto& presence = snapshot["presence"].array();
    const bool hostPresent = std::any_of(presence.begin(), presence.end(), [&](const JSON& entry) {
        return entry.kind() == JSON::Kind::object && entry["id"].string() == m_hostSessionID;
    });
    if (!hostPresent) {
        supersede(openedElsewhereMessage);
        co_return false;
    }

    const auto& parts = manifest["parts"].array();
    const bool ours = !parts.empty() && parts.back().kind() == JSON::Kind::object &&
                      parts.back()["id"].string() == m_recordingID;
    if (!ours) {
        supersede(openedElsewhereMessage);
        co_return false;
    }
    // During a stop a stopped recording still counts as ours and is marked stopped, so stopSteps
    // skips its own stop request.
    if (parts.back()["state"].string() == QStringLiteral("stopped")) {
        m_recordingStopped = true;
        if (m_stopping)
            co_return true;
        supersede(serverStoppedMessage);
        co_return false;
    }
    co_return true;
}

// Loss of ownership is final: nothing of this call may reach the server again.
void CaptureSession::supersede(const QString& message) {
    // The state changes first, so canStop turns false, needsSignIn ignores later refusals and the
    // consumer drops further events.
    setState(CaptureState::superseded);
    present(ErrorPresentation(PenlowError(message)));
    stopAudio();
    cancelMonitor();
    if (m_queue)
        m_queue->cancel();
}

// Ignored once the call has ended. Repeated refusals keep the first saved state, so a resumption
// returns to where the call was rather than to needsSignIn.
void CaptureSession::needsSignIn(const HTTPFailure& failure) {
    if (m_state == CaptureState::finished || m_state == CaptureState::superseded)
        return;
    if (m_state != CaptureState::needsSignIn)
        m_stateBeforeSignIn = m_state;
    setState(CaptureState::needsSignIn);
    present(ErrorPresentation(failure));
    cancelMonitor();
    // The audio keeps being captured and queued while the uploads wait.
    if (m_queue) {
        m_queue->pauseForSignIn(failure);
        setUploads(m_queue->status());
    }
}

// The queue's sign-in callback: it holds the session weakly and does nothing once the session is
// released.
QCoro::Task<void> CaptureSession::forwardSignInFailure(QPointer<CaptureSession> session,
                                                       HTTPFailure failure) {
    if (session)
        session->needsSignIn(failure);
    co_return;
}

// Runs only from needsSignIn and never twice at once. The queue resumes first; if that ends the
// call, nothing more happens. Otherwise the state returns to failed when a capture failure was
// recorded, else to the state before sign-in, and the interrupted work runs again: a pending stop
// first, then a pending start, otherwise the queued uploads are retried and the monitor restarts
// while listening.
QCoro::Task<void> CaptureSession::resumeAfterSignIn() {
    if (m_state != CaptureState::needsSignIn || m_resuming)
        co_return;
    const auto self = shared_from_this();
    m_resuming = true;
    // Cleared on every exit, including the throw from settleFailure.
    const auto clearResuming = qScopeGuard([this] { m_resuming = false; });

    if (m_queue)
        co_await m_queue->resumeAfterSignIn();
    if (m_state == CaptureState::finished || m_state == CaptureState::superseded)
        co_return;
    setState(m_captureFailure ? CaptureState::failed : m_stateBeforeSignIn);
    setError(m_captureFailure ? std::optional(m_captureFailure->humanLine()) : std::nullopt);
    setErrorDetails(std::nullopt);
    setErrorDetails(m_captureFailure ? std::optional(m_captureFailure->detailLine())
                                     : std::nullopt);
    // With the upload message forgotten, the next refresh takes over the error line only when no
    // capture failure is shown there.
    m_uploadMessage.reset();
    if (m_uploadHTTP)
        m_uploadHTTP->clearFailures();

    std::exception_ptr failure;
    try {
        if (m_stopPending) {
            co_await stop();
        } else if (m_startPending) {
            co_await completeStart();
        } else {
            if (m_queue)
                m_queue->retryPending();
            if (m_state == CaptureState::listening)
                startMonitor();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        settleFailure(failure);
}

} // namespace penlow
