// The end of a call, in the order that keeps every second of audio, and the
// clean-up of a start that never completed.
#include "base/error.h"
#include "capture/audio/capture_audio.h"
#include "capture/session/capture_session.h"
#include "capture/upload/upload_queue.h"
#include "server/http_failure.h"

#include <algorithm>

namespace penlow {

namespace {
const QString noActiveRecordingMessage =
    QStringLiteral("There is no active recording owned by this app — open the call in your "
                   "browser to review its status.");
const QString recordingChangedMessage =
    QStringLiteral("The recording changed — review it in the browser.");
const QString incompleteRecordingMessage =
    QStringLiteral("Your saved audio was uploaded, but recording was incomplete — open the call "
                   "in your browser to review it.");
const QString anotherHostMessage =
    QStringLiteral("The start response was interrupted and another host session is present — "
                   "open this call in the browser to finish it safely.");
const QString unreconciledMessage =
    QStringLiteral("The recording start could not be reconciled — open this call in the browser "
                   "and stop the active recording.");

// Statuses in which the meeting counts as ended, so a failed end request still counts as done when
// a fresh read shows one of them; a missing status is not ended.
bool isEndedStatus(const std::optional<QString>& status) {
    static const QStringList ended{QStringLiteral("ended"), QStringLiteral("processing"),
                                   QStringLiteral("complete"),
                                   QStringLiteral("complete_unrecorded")};
    return status && ended.contains(*status);
}

// Example: recording "r1" gives the body {"action": "stop", "recording_id": "r1"}.
JSON::Object recordingStopBody(const QString& recording) {
    JSON::Object body;
    body[QStringLiteral("action")] = JSON(QStringLiteral("stop"));
    body[QStringLiteral("recording_id")] = JSON(recording);
    return body;
}

// None for a presence entry that is not an object, otherwise the string of its id field.
std::optional<QString> presenceID(const JSON& entry) {
    if (entry.kind() != JSON::Kind::object)
        return std::nullopt;
    return entry["id"].string();
}
} // namespace

// Ignored while a stop runs, and throws without changing anything when there is nothing to stop.
// The monitor is cancelled and the audio stopped, then the consumer is awaited, so every final
// segment is queued before the uploads are flushed; a failure of the consumer itself is ignored
// here.
QCoro::Task<void> CaptureSession::stop() {
    if (m_stopping)
        co_return;
    if (!canStop() || !m_meetingID)
        throw PenlowError(noActiveRecordingMessage);
    const auto self = shared_from_this();
    setStopRunning(true);
    // Ends before `self`: however the stop leaves, it is published as over.
    struct Published {
        CaptureSession* session;
        ~Published() { session->setStopRunning(false); }
    } published{this};
    // m_stopPending lets a resumption after sign-in run the stop again; m_stopping keeps the
    // monitor and ownership polls quiet and lets a stopped recording still count as ours.
    m_stopPending = true;
    m_stopping = true;
    cancelMonitor();
    // The audio source cuts its last partial segments and ends its stream;
    // once the consumer has read it to the end, every segment is queued.
    stopAudio();
    if (m_consumer) {
        try {
            co_await m_consumer->value();
        } catch (...) {
        }
    }
    setState(CaptureState::uploading);

    std::exception_ptr failure;
    try {
        co_await stopSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    // After a sign-in refusal the stop stays pending and runs again after the
    // new sign-in.
    if (!failure)
        co_return;
    // Cleared before settling so that a later stop, including the rerun after sign-in, is not
    // ignored by the guard at the top.
    m_stopping = false;
    settleFailure(failure);
}

// Without a recording ID or a queue the start never completed, so the meeting is cleaned up and
// the call finishes with no error. Otherwise ownership is confirmed, the queue flushed, the
// recording stopped unless already known stopped, and the meeting ended; a failed step other than
// a sign-in refusal counts as done when a fresh read shows its effect.
QCoro::Task<void> CaptureSession::stopSteps() {
    if (!m_recordingID || !m_queue) {
        co_await cleanupIncompleteStart(*m_meetingID);
        setState(CaptureState::finished);
        m_stopPending = false;
        m_startPending.reset();
        setError(std::nullopt);
        setErrorDetails(std::nullopt);
        m_stopping = false;
        co_return;
    }

    // A lost ownership throws with the error line currently shown, if any, else with the generic
    // message.
    if (!co_await checkOwnership())
        throw PenlowError(m_error.value_or(recordingChangedMessage));

    // Flushed before the recording stop, so every queued segment is on the server first.
    co_await m_queue->flush();
    setUploads(m_queue->status());

    if (!m_recordingStopped) {
        std::exception_ptr failure;
        try {
            co_await m_api.call(meetingPath(QStringLiteral("/recording")), "POST",
                                recordingStopBody(*m_recordingID));
            m_recordingStopped = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The step counts as done when the server already shows its effect.
            if (HTTPFailure::signInRefusal(failure))
                std::rethrow_exception(failure);
            const JSON snapshot = co_await m_api.call(
                meetingPath(QStringLiteral("/sessions/snapshot")), "GET", std::nullopt);
            // Example: a stop request that fails while the snapshot's recording_state already
            // reads "stopped" counts as done.
            if (snapshot["recording_state"].string() != QStringLiteral("stopped"))
                std::rethrow_exception(failure);
            m_recordingStopped = true;
        }
    }

    std::exception_ptr failure;
    try {
        co_await m_api.call(meetingPath(QStringLiteral("/end")), "POST", std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (HTTPFailure::signInRefusal(failure))
            std::rethrow_exception(failure);
        const JSON meeting = co_await m_api.call(meetingPath(), "GET", std::nullopt);
        if (!isEndedStatus(meeting["status"].string()))
            std::rethrow_exception(failure);
    }
    finishStop();
}

// Ends the call and puts any recorded capture failure back into the error lines. Without one the
// stop ends cleanly; with one, the incomplete-recording message is shown with that failure's
// detail line and thrown, which settleFailure then leaves unpresented.
void CaptureSession::finishStop() {
    setState(CaptureState::finished);
    m_stopPending = false;
    setError(m_captureFailure ? std::optional(m_captureFailure->humanLine()) : std::nullopt);
    setErrorDetails(m_captureFailure ? std::optional(m_captureFailure->detailLine())
                                     : std::nullopt);
    setHealth(false, false);
    if (!m_captureFailure) {
        m_stopping = false;
        return;
    }
    // Everything was saved, but the audio had been halted during the call.
    present(ErrorPresentation(incompleteRecordingMessage, m_captureFailure->detailLine()));
    throw PenlowError(incompleteRecordingMessage);
}

// Works from the meeting ID alone, since the recording ID may be unset. An empty presence list is
// not taken as another host, but a non-empty one must include this host session or the call is
// superseded. A last manifest part that is not a stopped object counts as running and is stopped
// only when this host session is present.
QCoro::Task<void> CaptureSession::cleanupIncompleteStart(QString meeting) {
    const QString root = QLatin1Char('/') + MeetAPI::pathSegment(meeting);
    const JSON snapshot =
        co_await m_api.call(root + QStringLiteral("/sessions/snapshot"), "GET", std::nullopt);
    const JSON manifest =
        co_await m_api.call(root + QStringLiteral("/recording/manifest"), "GET", std::nullopt);

    const auto& presence = snapshot["presence"].array();
    const bool anyIsOurs = std::any_of(presence.begin(), presence.end(), [&](const JSON& entry) {
        return presenceID(entry) == m_hostSessionID;
    });
    if (!presence.empty() && !anyIsOurs) {
        setState(CaptureState::superseded);
        throw PenlowError(anotherHostMessage);
    }

    const auto& parts = manifest["parts"].array();
    const bool running =
        !parts.empty() && !(parts.back().kind() == JSON::Kind::object &&
                            parts.back()["state"].string() == QStringLiteral("stopped"));
    if (running) {
        // Only a recording this application's host session is present on
        // may be stopped from here.
        const bool hostPresent =
            m_hostSessionID &&
            std::any_of(presence.begin(), presence.end(), [&](const JSON& entry) {
                return entry.kind() == JSON::Kind::object &&
                       entry["id"].string() == m_hostSessionID;
            });
        if (!hostPresent)
            throw PenlowError(unreconciledMessage);
        const QString recording = parts.back().requiredString(QStringLiteral("id"));
        co_await m_api.call(root + QStringLiteral("/recording"), "POST",
                            recordingStopBody(recording));
    }

    std::exception_ptr failure;
    try {
        co_await m_api.call(root + QStringLiteral("/end"), "POST", std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A refusal is rethrown untouched so the stop can wait for the new sign-in.
    if (HTTPFailure::signInRefusal(failure))
        std::rethrow_exception(failure);
    const JSON status = co_await m_api.call(root, "GET", std::nullopt);
    if (!isEndedStatus(status["status"].string()))
        std::rethrow_exception(failure);
}

} // namespace penlow
