#pragma once

#include "async/clock.h"
#include "async/event_channel.h"
#include "capture/encoding/audio_channel.h"
#include "capture/encoding/capture_event.h"
#include "capture/encoding/silence_meter.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace penlow {

class AACEncoder;
class PCMResampler;
class Segmenter;
class SerialQueue;
struct AudioInputBuffer;

/// Turns the raw audio of the two capture streams into the events of one call.
/// Capture threads hand buffers to `receive`, which only copies and queues
/// them; one serial encoding queue resamples each channel to 16 kHz mono,
/// encodes AAC-LC in ADTS frames and cuts 10-second segments, and every 0.1 s
/// closes segments whose time is up and reports the meters. While encoding,
/// the buffers that wait are processed in one batch at each tick (at once when
/// more than a few wait). Everything it produces leaves through `events()`.
class AudioPipeline {
public:
    /// At most this many received buffers wait for the encoding queue.
    static constexpr int maxBacklog = 256;
    /// Length of a segment on the call's time line, in seconds.
    static constexpr double segmentDuration = 10.0;

    /// `clock` gives the system uptime of the call's time line and must
    /// outlive the pipeline. `tickInterval` is the period of the meter timer
    /// (0.1 s; tests pass a long one and call `tick()` themselves). Touches no
    /// audio yet.
    explicit AudioPipeline(const Clock& clock, Duration tickInterval = seconds(0.1));
    /// Waits for the work already queued, then releases everything. Finishing
    /// the event stream is the work of `finish()`.
    ~AudioPipeline();
    AudioPipeline(const AudioPipeline&) = delete;
    AudioPipeline& operator=(const AudioPipeline&) = delete;

    /// The stream of segment, meter and failure events; copies share it. It
    /// ends after `finish()`.
    EventChannel<CaptureEvent> events() const { return m_events; }

    /// Begins encoding: makes each channel's encoder, resampler and segmenter,
    /// sets the epoch to the present uptime and starts the meter timer. Runs
    /// on the encoding queue and waits for it; throws PenlowError when an
    /// encoder cannot be made, leaving the pipeline idle. Does nothing once the
    /// pipeline has begun or finished. Never call it from the encoding queue's
    /// own jobs.
    void start();

    /// Takes one captured block of `channel`. Safe on real-time threads: it
    /// copies the samples, queues the copy for the encoding queue and returns,
    /// never waiting for encoding and never logging. Beyond `maxBacklog`
    /// waiting buffers the block is dropped and the member is told once per
    /// pipeline. Blocks that arrived before `start()` are discarded.
    void receive(const AudioInputBuffer& buffer, AudioChannel channel) noexcept;

    /// The timer's step: processes every buffer received before it, closes
    /// the segments whose boundary the present time has passed and yields a
    /// meter reading. Runs on the encoding queue and waits for it.
    void tick();

    /// Ends the call's audio: stops the timer, encodes every buffer still
    /// queued, flushes each channel's resampler, encoder and segmenter (the
    /// final, shorter segments are the last segment events, `local` first),
    /// then finishes the event stream. Runs on the encoding queue and waits.
    void finish();

    /// Buffers accepted by `receive` whose processing has not yet ended.
    int backlog() const;
    /// The serial encoding queue that runs everything but `receive`, for work
    /// that must be ordered with the pipeline's own.
    SerialQueue& encodingQueue() const { return *m_queue; }

private:
    struct OwnedPCM;
    struct Channel;

    void drain();
    void process(OwnedPCM& buffer);
    void tickOnQueue();
    void finishOnQueue();
    void pushFailure(const QString& message) noexcept;
    void emitSegment(AudioSegment segment);

    const Clock& m_clock;
    const Duration m_tickInterval;
    EventChannel<CaptureEvent> m_events;

    // Encoding queue only.
    std::array<std::unique_ptr<Channel>, 2> m_channels;
    SilenceMeter m_meter{0.001f};
    std::optional<Duration> m_epoch;
    bool m_active = false;
    bool m_finished = false;

    // Shared with the capture threads, under m_backlogLock: the copies waiting
    // for the encoding queue, oldest first, linked through the copies
    // themselves so that queueing one allocates nothing more.
    mutable std::mutex m_backlogLock;
    int m_backlog = 0;
    bool m_overflowReported = false;
    bool m_drainScheduled = false;
    // The timer runs and takes the waiting buffers at every tick.
    bool m_drainOnTick = false;
    OwnedPCM* m_waitingHead = nullptr;
    OwnedPCM* m_waitingTail = nullptr;

    // Last member: destroyed first, so its queued jobs still find the rest.
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace penlow
