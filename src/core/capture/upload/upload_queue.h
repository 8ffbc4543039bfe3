#pragma once

#include "async/task_handle.h"
#include "capture/encoding/audio_channel.h"
#include "capture/encoding/audio_segment.h"
#include "capture/upload/segment_uploader.h"
#include "capture/upload/upload_status.h"
#include "server/http_failure.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace penlow {

class Clock;

/// Holds every finished segment of a call until the server has it. Each
/// channel uploads strictly in order, one segment at a time, both channels
/// side by side; a failing channel backs off (2 s doubling to 30 s) and tries
/// the same segment again while new ones queue behind it; a 401 or 403 from
/// the meet server pauses everything until the member has signed in again.
///
/// Lives on the main thread; its operations never interleave except at the
/// awaits of uploads, sleeps and the owner's callback. Drains and timers hold
/// the queue, so only `cancel()` stops them.
class UploadQueue : public std::enable_shared_from_this<UploadQueue> {
public:
    /// Told once per sign-in failure that paused the queue; awaited by the
    /// drain that met it.
    using AuthenticationFailureHandler = std::function<QCoro::Task<void>(HTTPFailure)>;

    /// Bytes the queue may hold (this much still fits; one byte more fails).
    static constexpr qint64 bufferLimit = 64LL * 1024 * 1024;
    /// Back-off: the first wait and the longest.
    static constexpr double firstRetryDelay = 2.0;
    static constexpr double longestRetryDelay = 30.0;
    /// How long "Uploads resumed" shows after a back-off ends in a success.
    static constexpr double resumedLineSeconds = 5.0;

    static std::shared_ptr<UploadQueue>
    create(SegmentUploader uploader, std::shared_ptr<Clock> clock,
           AuthenticationFailureHandler onAuthenticationFailure);

    /// Takes one segment. Throws CancellationError after `cancel()`, and
    /// PenlowError when the held bytes pass the buffer limit (the segment is
    /// kept all the same and uploads later).
    void enqueue(AudioSegment segment);
    /// Gives every channel one more drain, whatever its back-off, and returns
    /// once everything enqueued before it is uploaded; otherwise throws the
    /// sign-in failure or a PenlowError that says what is left.
    QCoro::Task<void> flush();
    /// Stops starting uploads until `resumeAfterSignIn()`; uploads in hand finish.
    void pauseForSignIn(HTTPFailure failure);
    /// Waits for the running drains, then lifts the pause. Starts nothing.
    QCoro::Task<void> resumeAfterSignIn();
    /// Starts every channel that has work and no drain.
    void retryPending();
    /// Gives up every upload for good; counts stay.
    void cancel();
    UploadStatus status() const;
    /// Segments of `channel` still held, the one being uploaded included.
    qint64 pending(AudioChannel channel) const;

private:
    struct Running {
        unsigned long long id;
        TaskHandle<void> handle;
    };
    /// Everything the queue knows of one channel.
    struct Lane {
        std::deque<AudioSegment> pending;
        /// The drain uploading, if any.
        std::optional<Running> drain;
        /// The back-off timer that starts the next drain, if any.
        std::optional<Running> timer;
        /// When that timer fires, on the queue's clock.
        std::optional<double> resumeAt;
        /// The last failure, until the channel uploads again.
        std::optional<QString> error;
        /// The next back-off, once a failure has set one.
        std::optional<double> retryDelay;
        qint64 uploaded = 0;
    };

    UploadQueue(SegmentUploader uploader, std::shared_ptr<Clock> clock,
                AuthenticationFailureHandler onAuthenticationFailure);

    double now() const;
    void start(AudioChannel channel);
    QCoro::Task<void> drain(AudioChannel channel, unsigned long long id, CancellationToken token);
    QCoro::Task<void> rearm(AudioChannel channel, double delay, unsigned long long id,
                            CancellationToken token);
    void handleFailure(AudioChannel channel, const std::exception_ptr& failure);
    void cancelTimers();
    QCoro::Task<void> awaitRunningDrains();
    std::vector<QString> sortedErrors() const;

    SegmentUploader m_uploader;
    std::shared_ptr<Clock> m_clock;
    AuthenticationFailureHandler m_onAuthenticationFailure;

    std::map<AudioChannel, Lane> m_lanes;
    std::optional<double> m_resumedAt;
    qint64 m_bufferedBytes = 0;
    bool m_cancelled = false;
    std::optional<HTTPFailure> m_authenticationFailure;
    unsigned long long m_nextTaskID = 1;
};

} // namespace penlow
