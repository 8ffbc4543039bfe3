#pragma once

#include "async/clock.h"
#include "capture/audio/audio_server_error.h"
#include "capture/audio/pulse_context.h"
#include "capture/audio/pulse_retry_timer.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

struct pa_operation;
struct pa_server_info;
struct pa_sink_info;
struct pa_source_info;
struct pa_stream;

namespace penlow {

/// A record stream that follows one of the server's default devices.
///
/// It delivers interleaved 32-bit float frames, at least 0.1 s at a time
/// except the last, at the device's native rate and
/// channel count, as read when it started; later devices are converted to that
/// format by the server, so the receiver sees one format for the whole stream.
/// It keeps one timeline: a hole in the data becomes silence of that length,
/// and when the stream moves to a new default device or comes back after a
/// loss, the time it was away is filled with silence.
class PulseRecordStream final : private PulseContext::Listener {
public:
    /// Which default device to record.
    enum class Target {
        defaultSinkMonitor, ///< everything played on the default output
        defaultSource,      ///< the default input; a monitor is refused
    };
    /// Frames per second and samples per frame.
    struct Format {
        int rate = 0;
        int channels = 0;
    };
    /// Receives `frames` interleaved frames in `format`, which is `format()`:
    /// it comes with the audio so the receiver never reaches back into the
    /// stream, which may be on its way out while it delivers its last frames.
    using AudioHandler =
        std::function<void(const float* samples, std::size_t frames, Format format)>;
    /// Called on the mainloop thread (or, for the last frames, on the thread
    /// that stops the stream). They must only copy and hand off.
    struct Handlers {
        AudioHandler audio;
        /// The stream was lost while capturing; `code` is the server's error
        /// code. Reconnection attempts follow. Called once per loss.
        std::function<void(int code)> lost;
        /// Audio flows again after a loss.
        std::function<void()> restored;
    };

    /// Nothing is contacted until `start()`. `clock` times the silence that
    /// fills the gaps; `name` is what sound settings show for the stream.
    PulseRecordStream(PulseContext& context, Target target, QString name, const Clock& clock,
                      Handlers handlers);
    /// Stops the stream. Not on the mainloop thread.
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    /// Finds the default device and starts recording it; blocks until the
    /// server has started the stream. Throws AudioServerError whose stage says
    /// which step failed. The context must be connected. Not on the mainloop
    /// thread; call once.
    void start();
    /// Delivers what is still readable, then disconnects. Nothing is called
    /// back afterwards. A second call does nothing. Not on the mainloop thread.
    void stop();

    /// Starts the timeline afresh at this moment: silence that later fills a
    /// gap counts from here, and audio captured before it (gathered, or still
    /// on its way from the server) is dropped. For a receiver that discards
    /// what came before. Not on the mainloop thread.
    void restartTimeline();

    /// The format of every delivered frame; valid once `start()` returned.
    Format format() const { return m_format; }
    /// The name of the device being recorded, empty while there is none.
    QString device() const;

private:
    enum class State { idle, starting, running, stopped };
    struct Resolution {
        bool ok = false;
        AudioServerError::Stage stage = AudioServerError::Stage::serverInfo;
        int code = 0;
        QByteArray device;
        Format native;
        bool monitor = false;
    };

    void contextReady() override;
    void devicesChanged() override;
    bool settled() const override;

    void resolve();
    void releaseLookup();
    void cancelLookup();
    void fail(AudioServerError::Stage stage, int code);
    void resolved();
    void followResolution();
    void ensureOnDefault();
    std::optional<AudioServerError> attach(const QByteArray& device);
    void detach(bool drain);
    /// Delivers what the stream holds, at most `readable` bytes.
    void readAvailable(std::size_t readable);
    void deliver(const float* samples, std::size_t frames);
    /// The first data of a connection, `waitingFrames` long, is about to be
    /// read: it is placed to end now.
    void placeFirstData(std::size_t waitingFrames);
    void flush();
    /// Ends the hold on audio taken since the microphone was moved: it goes
    /// out as it is when `trusted`, else as silence.
    void settleUnverified(bool trusted);
    void deliverSilence(std::size_t frames);
    void reportLost(int code);
    void scheduleRetry();

    static void serverInfoCallback(pa_context*, const pa_server_info* info, void* self);
    static void sinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void sourceInfoCallback(pa_context*, const pa_source_info* info, int eol, void* self);
    static void stateCallback(pa_stream* stream, void* self);
    static void readCallback(pa_stream* stream, std::size_t bytes, void* self);
    static void movedCallback(pa_stream* stream, void* self);

    PulseContext& m_context;
    const Target m_target;
    const QByteArray m_name;
    const Clock& m_clock;
    const Handlers m_handlers;

    State m_state = State::idle;
    Format m_format;
    pa_stream* m_stream = nullptr;
    QByteArray m_device;
    int m_failCode = 0;

    pa_operation* m_lookup = nullptr;
    Resolution m_resolution;
    bool m_resolved = false;
    bool m_recheck = false;

    PulseRetryTimer m_retry;
    bool m_lostReported = false;

    // The timeline: when it began (the first stream was asked for, or it
    // restarted), how many frames went out, and whether the next data is the
    // first of a new connection.
    Duration m_origin{};
    unsigned long long m_delivered = 0;
    bool m_fresh = true;
    std::vector<float> m_silence;
    // The server hands out blocks as small as 5 ms; they go out gathered to
    // one tick, so the receiver's queue counts fewer, larger buffers.
    std::vector<float> m_pending;
    std::size_t m_pendingFrames = 0;
    std::size_t m_gatherFrames = 0;
    // Set while audio from before a restart of the timeline is taken in.
    bool m_discarding = false;
    // Where in the gathered frames the audio of a device the server moved the
    // microphone to begins, until that device is known not to be a monitor.
    std::optional<std::size_t> m_unverifiedFrom;
};

} // namespace penlow
