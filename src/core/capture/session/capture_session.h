#pragma once

#include "async/task_handle.h"
#include "capture/encoding/audio_channel.h"
#include "capture/upload/upload_status.h"
#include "server/error_presentation.h"
#include "server/meet_api.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace penlow {

class CaptureAudio;
class Clock;
class HTTPFailure;
class UploadQueue;

/// Where a recorded call stands.
enum class CaptureState {
    idle,
    preparing,
    listening,
    uploading,
    needsSignIn,
    failed,
    finished,
    superseded,
};

/// "idle", "preparing", ... (the case names).
QString rawValue(CaptureState state);

/// One recorded call: drives the meet server through the start, owns the
/// call's audio source, upload queue, event consumer and monitor, and
/// publishes what the user sees. Lives on the main thread; a session is
/// never reused for a second call.
///
/// Owned by std::shared_ptr (never by a QObject parent): `start()`, `stop()`
/// and `resumeAfterSignIn()` hold the session until they end, so an owner may
/// release it at any moment.
class CaptureSession : public QObject, public std::enable_shared_from_this<CaptureSession> {
    Q_OBJECT
    Q_PROPERTY(penlow::CaptureState state READ state NOTIFY stateChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(bool micHealthy READ micHealthy NOTIFY micHealthyChanged)
    Q_PROPERTY(bool systemHealthy READ systemHealthy NOTIFY systemHealthyChanged)
    Q_PROPERTY(bool silent READ silent NOTIFY silentChanged)
    Q_PROPERTY(penlow::UploadStatus uploads READ uploads NOTIFY uploadsChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(std::optional<QString> errorDetails READ errorDetails NOTIFY errorDetailsChanged)
    Q_PROPERTY(std::optional<QString> meetingID READ meetingID NOTIFY meetingIDChanged)
    Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged)

public:
    /// Makes the audio source of a call; runs on the main thread.
    using AudioFactory = std::function<std::shared_ptr<CaptureAudio>()>;

    /// Shown in needsSignIn when no error line is set.
    static const QString signInMessage;

    /// An idle session on `api`. `clock` paces the monitor and the uploads'
    /// waits.
    CaptureSession(MeetAPI api, AudioFactory makeAudio, std::shared_ptr<Clock> clock);
    ~CaptureSession() override;

    CaptureState state() const { return m_state; }
    /// Seconds of audio since the pipeline began, from the meter.
    double elapsed() const { return m_elapsed; }
    bool micHealthy() const { return m_micHealthy; }
    bool systemHealthy() const { return m_systemHealthy; }
    /// Nothing heard on the played audio for the silence window.
    bool silent() const { return m_silent; }
    /// The upload queue's status as last read.
    const UploadStatus& uploads() const { return m_uploads; }
    /// Human line of the failure shown.
    const std::optional<QString>& error() const { return m_error; }
    /// Detail line of the failure shown.
    const std::optional<QString>& errorDetails() const { return m_errorDetails; }
    /// The meeting created on the meet server; set once.
    const std::optional<QString>& meetingID() const { return m_meetingID; }
    const MeetAPI& api() const { return m_api; }
    /// Segments of `channel` captured but not yet on the server.
    qint64 unsentSegments(AudioChannel channel) const;

    /// A meeting exists and the call is neither finished nor superseded.
    bool canStop() const;
    /// A `stop()` runs: from the call until it returns or throws. A view
    /// offers no second stop meanwhile.
    bool stopping() const { return m_stopRunning; }

    /// Prepares the audio, creates the meeting, runs the recording start
    /// sequence, starts the uploads and the audio; returns when listening.
    QCoro::Task<void> start(QString title, QString counterpart, QString project,
                            bool disclosureAcked);
    /// Stops the audio, uploads everything, stops the recording and ends the
    /// meeting (or cleans up a start that never completed).
    QCoro::Task<void> stop();
    /// After a new sign-in: restores the state and finishes what the sign-in
    /// failure interrupted (a start, a stop, or the uploads).
    QCoro::Task<void> resumeAfterSignIn();
    /// Copies the upload queue's status and its failure into the error line.
    QCoro::Task<void> refreshUploadStatus();
    /// Asks the server whether this application still owns the call.
    QCoro::Task<void> pollOwnership();

Q_SIGNALS:
    void stateChanged();
    void elapsedChanged();
    void micHealthyChanged();
    void systemHealthyChanged();
    void silentChanged();
    void uploadsChanged();
    void errorChanged();
    void errorDetailsChanged();
    void meetingIDChanged();
    void stoppingChanged();

private:
    struct PendingStart {
        QString title;
        QString counterpart;
        QString project;
    };

    QCoro::Task<void> completeStart();
    static QCoro::Task<void> recordProgress(QPointer<CaptureSession> session,
                                            BeginProgress progress);
    static QCoro::Task<void> consume(QPointer<CaptureSession> session,
                                     std::shared_ptr<CaptureAudio> audio,
                                     std::shared_ptr<UploadQueue> queue);
    void present(const std::exception_ptr& error);
    void present(const ErrorPresentation& presentation);
    void halt(const ErrorPresentation& presentation);
    [[noreturn]] void settleFailure(const std::exception_ptr& failure);

    void startMonitor();
    static QCoro::Task<void> monitorLoop(QPointer<CaptureSession> session,
                                         std::shared_ptr<Clock> clock, CancellationToken token);
    QCoro::Task<void> pollOwnership(CancellationToken token);
    QCoro::Task<bool> checkOwnership(CancellationToken token = {});
    void supersede(const QString& message);
    void needsSignIn(const HTTPFailure& failure);
    static QCoro::Task<void> forwardSignInFailure(QPointer<CaptureSession> session,
                                                  HTTPFailure failure);

    QCoro::Task<void> stopSteps();
    QCoro::Task<void> cleanupIncompleteStart(QString meeting);
    void finishStop();
    QString meetingPath(const QString& suffix = {}) const;

    void stopAudio();
    void cancelMonitor();

    void setState(CaptureState state);
    void setUploads(UploadStatus uploads);
    void setError(std::optional<QString> error);
    void setErrorDetails(std::optional<QString> details);
    void setMeetingID(QString id);
    void setHealth(bool mic, bool system);
    void setStopRunning(bool running);

    CaptureState m_state = CaptureState::idle;
    double m_elapsed = 0;
    bool m_micHealthy = false;
    bool m_systemHealthy = false;
    bool m_silent = false;
    UploadStatus m_uploads;
    std::optional<QString> m_error;
    std::optional<QString> m_errorDetails;
    std::optional<QString> m_meetingID;
    MeetAPI m_api;
    std::optional<QString> m_hostSessionID;
    std::optional<QString> m_recordingID;
    std::shared_ptr<CaptureAudio> m_hardware;
    AudioFactory m_makeAudio;
    std::shared_ptr<UploadQueue> m_queue;
    std::optional<HTTPClient> m_uploadHTTP;
    std::optional<TaskHandle<void>> m_consumer;
    std::optional<TaskHandle<void>> m_monitor;
    bool m_stopping = false;
    bool m_stopRunning = false;
    bool m_recordingStopped = false;
    std::optional<ErrorPresentation> m_captureFailure;
    std::optional<QString> m_uploadMessage;
    bool m_stopPending = false;
    bool m_resuming = false;
    std::optional<PendingStart> m_startPending;
    bool m_serverStarted = false;
    bool m_consentAcknowledged = false;
    CaptureState m_stateBeforeSignIn = CaptureState::listening;
    std::shared_ptr<Clock> m_clock;
};

} // namespace penlow
