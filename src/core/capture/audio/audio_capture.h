#pragma once

#include "capture/audio/capture_audio.h"
#include "capture/encoding/audio_channel.h"

#include <QString>

#include <atomic>
#include <memory>

namespace penlow {

class AudioPipeline;
class Clock;
class PulseContext;
class PulseRecordStream;
class SystemAudioTap;

/// The audio source of one call on the desktop's sound server: the default
/// input (the member) feeds channel `local`, the monitor of the default
/// output (everything played: the other participants) feeds channel
/// `remote`, both into one pipeline. Both follow the default devices when
/// they change, and come back by themselves after the stream or the server
/// was lost (which is reported once as a failure event).
class AudioCapture final : public CaptureAudio {
public:
    /// Said when no sound server answers.
    static const QString noServerMessage;
    /// Said when there is no default input, or it is the speakers' monitor.
    static const QString noMicrophoneMessage;

    /// Makes the pipeline; no device is touched yet. `server` is a sound
    /// server address, empty for the session's own server.
    explicit AudioCapture(std::shared_ptr<const Clock> clock, QString server = {});
    /// Releases everything, in any state; a capture still running is stopped
    /// without the final flush of its segments.
    ~AudioCapture() override;

    EventChannel<CaptureEvent> events() const override;
    /// Connects to the sound server (a refusal is the permission question on
    /// this platform), starts the microphone, then the system audio. Throws
    /// AudioCaptureError, PenlowError (no server, no microphone) or
    /// AudioServerError; the stream of events goes on until `stop()`.
    QCoro::Task<void> prepare() override;
    /// Starts encoding; from now on audio is kept.
    void begin() override;
    /// Delivers what is still readable, disconnects both streams, leaves the
    /// sound server, then flushes the last segments. A second call does
    /// nothing. Blocks; call it from the main thread.
    void stop() override;

private:
    /// Stops both streams and leaves the sound server; the pipeline stays.
    void stopStreams();
    void streamLost(AudioChannel channel, int code);
    void streamRestored();
    void checkNotStopped() const;
    static void checkAlive(const std::weak_ptr<void>& alive);

    std::shared_ptr<const Clock> m_clock;
    std::unique_ptr<AudioPipeline> m_pipeline;
    std::unique_ptr<PulseContext> m_context;
    std::unique_ptr<PulseRecordStream> m_microphone;
    // Owns the control queue that every connect, start and stop runs on.
    std::unique_ptr<SystemAudioTap> m_system;
    std::atomic<bool> m_stopping{false};
    bool m_finished = false;
    // Streams lost and not yet back; under the sound server's lock.
    int m_streamsDown = 0;
    // Expires with the capture: a prepare resumed after it was released
    // sees so before touching anything.
    std::shared_ptr<void> m_lifetime = std::make_shared<char>();
};

} // namespace penlow
