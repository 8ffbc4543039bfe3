/*
 * Runs one recorded call from idle to listening: start() prepares the audio and hands over to
 * completeStart(), which creates the meeting once, runs the server's begin sequence, then builds a
 * separate upload client, the upload queue and a consumer task that feeds audio events into the
 * queue and the published properties. Progress callbacks and the consumer hold the session only
 * weakly, so they update its fields only while it exists. Failures end in settleFailure(), which
 * either waits for a new sign-in or fails the call and presents the error. Every setter except
 * setMeetingID emits its change signal only when the value differs.
 */
#include "capture/session/capture_session.h"

#include "async/clock.h"
#include "base/error.h"
#include "capture/audio/capture_audio.h"
#include "capture/upload/segment_uploader.h"
#include "capture/upload/upload_queue.h"
#include "server/http_failure.h"

namespace penlow {

namespace {
const QString alreadyOpenMessage =
    QStringLiteral("A call is already open — finish it before starting another call.");
const QString disclosureMessage =
    QStringLiteral("The disclosure has not been acknowledged — say the disclosure to the other "
                   "participants and tick the checkbox before starting.");
// present() treats any failure whose description starts with this text as an upload failure and
// shows the upload client's latest HTTP failure for it.
const QString unsentAudioPrefix = QStringLiteral("Some audio has not uploaded");

} // namespace

const QString CaptureSession::signInMessage = QStringLiteral(
    "Your sign-in timed out after an hour of inactivity. Sign in again — your audio is safe.");

// The trailing empty return is reached only for a value outside the enumeration.
QString rawValue(CaptureState state) {
    switch (state) {
    case CaptureState::idle:
        return QStringLiteral("idle");
    case CaptureState::preparing:
        return QStringLiteral("preparing");
    case CaptureState::listening:
        return QStringLiteral("listening");
    case CaptureState::uploading:
        return QStringLiteral("uploading");
    case CaptureState::needsSignIn:
        return QStringLiteral("needsSignIn");
    case CaptureState::failed:
        return QStringLiteral("failed");
    case CaptureState::finished:
        return QStringLiteral("finished");
    case CaptureState::superseded:
        return QStringLiteral("superseded");
    }
    return {};
}

CaptureSession::CaptureSession(MeetAPI api, AudioFactory makeAudio, std::shared_ptr<Clock> clock)
    : m_api(std::move(api))
    , m_makeAudio(std::move(makeAudio))
    , m_clock(std::move(clock)) {
}

// Releasing a session releases only what it holds: the audio, the tasks and
// the meeting on the server are left as they stand.
CaptureSession::~CaptureSession() = default;

bool CaptureSession::canStop() const {
    return m_meetingID && m_state != CaptureState::finished && m_state != CaptureState::superseded;
}

QCoro::Task<void> CaptureSession::start(QString title, QString counterpart, QString project,
                                        bool disclosureAcked) {
    // Both checks run before any state or audio is touched, so a second start or a missing
    // acknowledgement throws and leaves the session as it was.
    if (m_state != CaptureState::idle)
        throw PenlowError(alreadyOpenMessage);
    if (!disclosureAcked)
        throw PenlowError(disclosureMessage);
    // Keeps the session alive across the awaits below even if its owner releases it meanwhile.
    const auto self = shared_from_this();
    setState(CaptureState::preparing);
    setError(std::nullopt);
    setErrorDetails(std::nullopt);

    std::exception_ptr failure;
    try {
        m_hardware = m_makeAudio();
        co_await m_hardware->prepare();
        // Recorded before completeStart so that, if a sign-in refusal interrupts it,
        // resumeAfterSignIn can call completeStart again with the same title, counterpart and
        // project.
        m_startPending = PendingStart{title, counterpart, project};
        co_await completeStart();
    } catch (...) {
        // Handled after the try because settleFailure always rethrows, so start() ends by throwing
        // the original failure.
        failure = std::current_exception();
    }
    // On a sign-in refusal the prepared audio and the pending start wait for
    // the new sign-in.
    if (failure)
        settleFailure(failure);
}

// Can run again after a sign-in: it returns at once without a pending start or prepared audio,
// skips creating the meeting when one already exists, and passes the host session, recording and
// flags recorded by earlier progress on to begin.
QCoro::Task<void> CaptureSession::completeStart() {
    if (!m_startPending || !m_hardware)
        co_return;
    setState(CaptureState::preparing);
    if (!m_meetingID) {
        const PendingStart pending = *m_startPending;
        QString created =
            co_await m_api.create(pending.title, pending.counterpart, pending.project);
        setMeetingID(std::move(created));
    }

    // Built before the await: GCC 12 mishandles temporaries inside co_await.
    QPointer<CaptureSession> weak(this);
    // Each begin step is written onto the session as it happens, so a retry after an interruption
    // still has the IDs and flags the server already gave.
    MeetAPI::ProgressHandler progress = [weak](BeginProgress step) {
        return recordProgress(weak, std::move(step));
    };
    const QString meeting = *m_meetingID;
    const auto session = m_hostSessionID;
    const auto recording = m_recordingID;
    const auto begun = co_await m_api.begin(meeting, m_serverStarted, m_consentAcknowledged,
                                            session, recording, progress);
    // The IDs returned by begin replace whatever progress recorded.
    m_hostSessionID = begun.session;
    m_recordingID = begun.recording;

    // The uploads get a client of their own on the same connections, whose
    // log keeps a path's failure until the session has shown it.
    HTTPClient uploadClient(m_api.http().session(), true);
    MeetAPI uploadAPI(m_api.baseURL(), m_api.tokenProvider(), uploadClient);
    // Kept so that present() and refreshUploadStatus() can read the upload client's latest failure
    // and clear its log.
    m_uploadHTTP = uploadClient;
    SegmentUploader uploader(uploadAPI, *m_meetingID, *m_recordingID, m_clock);
    // A sign-in refusal seen by the queue is passed to the session, if it still exists, which then
    // pauses the queue.
    m_queue = UploadQueue::create(std::move(uploader), m_clock, [weak](HTTPFailure failure) {
        return forwardSignInFailure(weak, std::move(failure));
    });

    auto audio = m_hardware;
    auto queue = m_queue;
    // The consumer holds the audio and queue strongly and the session weakly, so it keeps reading
    // the event stream after the session is gone.
    m_consumer.emplace(
        [weak, audio, queue](CancellationToken) { return consume(weak, audio, queue); });

    // The audio begins only once the queue and its consumer exist; clearing the pending start
    // afterwards keeps a later resumption from repeating the start.
    m_hardware->begin();
    m_startPending.reset();
    setState(CaptureState::listening);
    startMonitor();
}

// Holds the session weakly: a dropped session no longer records progress.
QCoro::Task<void> CaptureSession::recordProgress(QPointer<CaptureSession> session,
                                                 BeginProgress progress) {
    if (!session)
        co_return;
    switch (progress.kind) {
    case BeginProgress::Kind::joined:
        session->m_hostSessionID = progress.id;
        break;
    case BeginProgress::Kind::requested:
        session->m_recordingID = progress.id;
        break;
    case BeginProgress::Kind::acknowledged:
        session->m_consentAcknowledged = true;
        break;
    case BeginProgress::Kind::started:
        session->m_serverStarted = true;
        break;
    }
}

// Reads the audio's event stream to its end. Events that arrive after the session is released or
// superseded are read and dropped; otherwise a segment goes to the queue, a meter reading updates
// elapsed time, health and silence (signalling only changes), and a failure message or a throwing
// enqueue halts the call.
QCoro::Task<void> CaptureSession::consume(QPointer<CaptureSession> session,
                                          std::shared_ptr<CaptureAudio> audio,
                                          std::shared_ptr<UploadQueue> queue) {
    const auto events = audio->events();
    while (auto event = co_await events.next()) {
        if (!session || session->m_state == CaptureState::superseded)
            continue;
        if (const auto* segment = event->asSegment()) {
            try {
                queue->enqueue(*segment);
            } catch (...) {
                session->halt(ErrorPresentation::of(std::current_exception()));
            }
        } else if (const auto* meter = event->asMeter()) {
            if (session->m_elapsed != meter->elapsed) {
                session->m_elapsed = meter->elapsed;
                Q_EMIT session->elapsedChanged();
            }
            session->setHealth(meter->local, meter->remote);
            if (session->m_silent != meter->silent) {
                session->m_silent = meter->silent;
                Q_EMIT session->silentChanged();
            }
        } else if (const auto* message = event->asFailure()) {
            session->halt(ErrorPresentation(PenlowError(*message)));
        }
    }
}

// Zero before the queue exists, for example before the start has completed.
qint64 CaptureSession::unsentSegments(AudioChannel channel) const {
    return m_queue ? m_queue->pending(channel) : 0;
}

// For a transport error the API client's latest recorded HTTP failure is shown instead, if there
// is one; for a failure whose text starts with the unsent-audio prefix, the upload client's latest
// failure is preferred. Otherwise the exception's own presentation is shown.
void CaptureSession::present(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError&) {
        if (auto latest = m_api.http().latestFailure()) {
            present(*latest);
            return;
        }
    } catch (...) {
    }
    const ErrorPresentation presentation = ErrorPresentation::of(error);
    if (describe(error).startsWith(unsentAudioPrefix) && m_uploadHTTP) {
        if (auto latest = m_uploadHTTP->latestFailure()) {
            present(*latest);
            return;
        }
    }
    present(presentation);
}

// Resetting the details to none first means a detail line equal to the old one still emits
// errorDetailsChanged; the presentation is also logged each time.
void CaptureSession::present(const ErrorPresentation& presentation) {
    setError(presentation.humanLine());
    setErrorDetails(std::nullopt);
    setErrorDetails(presentation.detailLine());
    presentation.log();
}

// Records the failure so a later stop or resumption can report it, then stops the audio and the
// monitor in every case.
void CaptureSession::halt(const ErrorPresentation& presentation) {
    m_captureFailure = presentation;
    if (m_state == CaptureState::needsSignIn) {
        // Shown by the resumption; the sign-in line stays for now.
        m_stateBeforeSignIn = CaptureState::failed;
    } else {
        present(presentation);
        setState(CaptureState::failed);
    }
    // The queue keeps uploading what it holds, so a stop can still save it.
    stopAudio();
    cancelMonitor();
}

// The end of a failed start, stop or resumption: a sign-in refusal waits for
// the new sign-in with everything kept; any other failure fails the call
// (unless it has already ended) and is shown, except when a stop that saved
// everything has already shown why the recording is incomplete.
void CaptureSession::settleFailure(const std::exception_ptr& failure) {
    // A sign-in refusal moves to needsSignIn and rethrows at once, keeping the audio, the queue
    // and any pending start or stop.
    if (auto refused = HTTPFailure::signInRefusal(failure)) {
        needsSignIn(*refused);
        std::rethrow_exception(failure);
    }
    // A call that has already finished or been superseded keeps that state.
    if (m_state != CaptureState::finished && m_state != CaptureState::superseded)
        setState(CaptureState::failed);
    stopAudio();
    cancelMonitor();
    // Skipped only when the stop finished with a capture failure, because finishStop has already
    // presented the incomplete-recording message.
    if (!(m_state == CaptureState::finished && m_captureFailure))
        present(failure);
    std::rethrow_exception(failure);
}

void CaptureSession::stopAudio() {
    if (m_hardware)
        m_hardware->stop();
}

void CaptureSession::cancelMonitor() {
    if (m_monitor)
        m_monitor->cancel();
}

// Example: the suffix "/end" gives "/" plus the meeting ID passed through pathSegment, then
// "/end"; an unset ID gives an empty segment.
QString CaptureSession::meetingPath(const QString& suffix) const {
    return QLatin1Char('/') + MeetAPI::pathSegment(m_meetingID.value_or(QString())) + suffix;
}

void CaptureSession::setState(CaptureState state) {
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void CaptureSession::setUploads(UploadStatus uploads) {
    if (m_uploads == uploads)
        return;
    m_uploads = std::move(uploads);
    Q_EMIT uploadsChanged();
}

void CaptureSession::setError(std::optional<QString> error) {
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void CaptureSession::setErrorDetails(std::optional<QString> details) {
    if (m_errorDetails == details)
        return;
    m_errorDetails = std::move(details);
    Q_EMIT errorDetailsChanged();
}

// Emits unconditionally, unlike the other setters.
void CaptureSession::setMeetingID(QString id) {
    m_meetingID = std::move(id);
    Q_EMIT meetingIDChanged();
}

void CaptureSession::setStopRunning(bool running) {
    if (m_stopRunning == running)
        return;
    m_stopRunning = running;
    Q_EMIT stoppingChanged();
}

// Each flag emits its own signal, and only when it changes.
void CaptureSession::setHealth(bool mic, bool system) {
    if (m_micHealthy != mic) {
        m_micHealthy = mic;
        Q_EMIT micHealthyChanged();
    }
    if (m_systemHealthy != system) {
        m_systemHealthy = system;
        Q_EMIT systemHealthyChanged();
    }
}

} // namespace penlow
