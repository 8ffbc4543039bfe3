#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace penlow {

class AudioPipeline;
class Clock;
class PulseContext;
class PulseRecordStream;
class SerialQueue;

/// Captures everything this computer plays (the other participants of the
/// call) from the monitor of the default output, and hands it to the
/// pipeline as channel `remote`. It follows the default output when it
/// changes. Created, started and stopped on its control queue; the audio
/// arrives on the audio server's thread.
class SystemAudioTap {
public:
    /// Makes the control queue; nothing is asked of the audio server yet.
    /// `context`, `pipeline` and `clock` must outlive the tap. `lost` and
    /// `restored` are told, on the audio server's thread, when the stream
    /// is lost mid-call (with the server's code) and when it is back.
    SystemAudioTap(PulseContext& context, AudioPipeline& pipeline, const Clock& clock,
                   std::function<void(int code)> lost, std::function<void()> restored);
    /// Stops the capture first, so no audio reaches a dead pipeline.
    ~SystemAudioTap();
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    /// Starts capturing on the control queue and suspends the caller until it
    /// has started. Throws AudioCaptureError::systemAudioStartFailed naming
    /// the step that failed; nothing is left running then.
    QCoro::Task<void> start();
    /// Stops capturing on the control queue and waits for it; the audio still
    /// readable goes to the pipeline first. Not on the control queue.
    void stop();
    /// Counts the gap silence from now on, for a pipeline that has just begun.
    void restartTimeline();

    /// The queue every create, start and stop runs on.
    SerialQueue& controlQueue() const { return *m_controlQueue; }

private:
    void startOnQueue();
    void stopOnQueue();

    std::unique_ptr<SerialQueue> m_controlQueue;
    std::unique_ptr<PulseRecordStream> m_stream;
};

/// Runs `job` on `queue` and suspends the caller until it has run, resuming it
/// on the caller's thread; rethrows what `job` threw.
QCoro::Task<void> runOnQueue(SerialQueue& queue, std::function<void()> job);

} // namespace penlow
