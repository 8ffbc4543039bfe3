#include "capture/audio/audio_capture.h"

#include "async/clock.h"
#include "async/serial_queue.h"
#include "base/audio_capture_error.h"
#include "capture/audio/audio_server_error.h"
#include "capture/audio/pipeline_feed.h"
#include "capture/audio/pulse_context.h"
#include "capture/audio/pulse_record_stream.h"
#include "capture/audio/system_audio_tap.h"
#include "capture/encoding/audio_pipeline.h"

#include <pulse/def.h>

namespace penlow {

const QString AudioCapture::noServerMessage =
    QStringLiteral("No sound server is running — start your sound system (PipeWire or "
                   "PulseAudio), then retry.");
const QString AudioCapture::noMicrophoneMessage =
    QStringLiteral("No microphone input is available — select a microphone in your sound "
                   "settings and retry.");

namespace {

/// Codes that mean nobody answered at the server's address.
bool serverMissing(long long code) {
    return code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_NOENTITY ||
           code == PA_ERR_INVALIDSERVER || code == PA_ERR_TIMEOUT ||
           code == PA_ERR_CONNECTIONTERMINATED;
}

} // namespace

AudioCapture::AudioCapture(std::shared_ptr<const Clock> clock, QString server)
    : m_clock(std::move(clock))
    , m_pipeline(std::make_unique<AudioPipeline>(*m_clock))
    , m_context(
          std::make_unique<PulseContext>(QStringLiteral("Corvane Penlow"), std::move(server))) {
    PulseRecordStream::Handlers microphone;
    microphone.audio = pipelineFeed(*m_pipeline, AudioChannel::local, *m_clock);
    microphone.lost = [this](int code) {
        streamLost(AudioChannel::local, code);
    };
    microphone.restored = [this] {
        streamRestored();
    };
    m_microphone = std::make_unique<PulseRecordStream>(
        *m_context, PulseRecordStream::Target::defaultSource,
        QStringLiteral("Corvane Penlow microphone"), *m_clock, std::move(microphone));
    m_system = std::make_unique<SystemAudioTap>(
        *m_context, *m_pipeline, *m_clock,
        [this](int code) { streamLost(AudioChannel::remote, code); }, [this] { streamRestored(); });
}

AudioCapture::~AudioCapture() {
    // Released in any state: a prepare() step may still run on the control
    // queue and the sound server may be mid-callback. Both streams stop while
    // every object they call back into still exists; only then do the
    // members go.
    stopStreams();
}

EventChannel<CaptureEvent> AudioCapture::events() const {
    return m_pipeline->events();
}

void AudioCapture::checkNotStopped() const {
    if (m_stopping)
        throw CancellationError();
}

void AudioCapture::checkAlive(const std::weak_ptr<void>& alive) {
    if (alive.expired())
        throw CancellationError();
}

QCoro::Task<void> AudioCapture::prepare() {
    // The capture may be released while a step runs on the control queue
    // (its destructor waits for that step): after each one, and in each
    // handler, nothing of it is touched once it is gone.
    const std::weak_ptr<void> alive = m_lifetime;
    SerialQueue& queue = m_system->controlQueue();

    // There is no per-application microphone prompt here: the server either
    // lets this program in or refuses it.
    checkNotStopped();
    try {
        co_await runOnQueue(queue, [this] {
            checkNotStopped();
            m_context->connect();
        });
    } catch (const AudioServerError& error) {
        checkAlive(alive);
        if (error.code() == PA_ERR_ACCESS)
            throw AudioCaptureError::microphonePermissionDenied();
        if (serverMissing(error.code()))
            throw PenlowError(noServerMessage);
        throw;
    }

    checkAlive(alive);
    checkNotStopped();
    try {
        co_await runOnQueue(queue, [this] {
            checkNotStopped();
            m_microphone->start();
        });
    } catch (const AudioServerError& error) {
        checkAlive(alive);
        using Stage = AudioServerError::Stage;
        if (error.code() == PA_ERR_ACCESS)
            throw AudioCaptureError::microphonePermissionDenied();
        stop();
        if (error.stage() == Stage::noDevice || error.stage() == Stage::monitorSource ||
            error.stage() == Stage::noFormat)
            throw PenlowError(noMicrophoneMessage);
        throw;
    }

    checkAlive(alive);
    checkNotStopped();
    try {
        co_await m_system->start();
    } catch (const AudioCaptureError&) {
        checkAlive(alive);
        stop();
        throw;
    }
    checkAlive(alive);
}

void AudioCapture::begin() {
    // Gap silence counts from the pipeline's epoch: what came before is
    // dropped. Both timelines restart before the epoch, so that audio of one
    // stream taken in while the other restarts arrives before the epoch and
    // is dropped too, never encoded as the call's first moments.
    m_system->restartTimeline();
    m_microphone->restartTimeline();
    m_pipeline->start();
}

void AudioCapture::stop() {
    if (m_finished)
        return;
    m_finished = true;
    stopStreams();
    m_pipeline->finish();
}

void AudioCapture::stopStreams() {
    m_stopping = true;
    // On the control queue, after any prepare() step queued there, and before
    // the connection both streams use goes. What they still deliver reaches
    // the pipeline, which outlives them; once stopped they call nothing back.
    m_system->stop();
    m_system->controlQueue().runSync([this] {
        m_microphone->stop();
        m_context.reset();
    });
}

void AudioCapture::streamLost(AudioChannel channel, int code) {
    // A server restart loses both streams at once: that is one failure.
    if (m_streamsDown++ > 0)
        return;
    const AudioServerError error(AudioServerError::Stage::streamReady, code);
    const QString step = channel == AudioChannel::remote
                             ? QStringLiteral("Capturing system audio")
                             : QStringLiteral("Capturing the microphone");
    m_pipeline->events().push(CaptureEvent::failure(error.sentence(step)));
}

void AudioCapture::streamRestored() {
    if (m_streamsDown > 0)
        --m_streamsDown;
}

} // namespace penlow
