#include "capture/encoding/audio_pipeline.h"

#include "async/serial_queue.h"
#include "base/error.h"
#include "base/log.h"
#include "capture/encoding/aac_encoder.h"
#include "capture/encoding/audio_input_buffer.h"
#include "capture/encoding/pcm_resampler.h"
#include "capture/encoding/segmenter.h"

#include <cstring>
#include <new>

namespace penlow {

namespace {

// Nothing heard for this long and the meter reports the input as unhealthy.
constexpr double inputHealthWindow = 2.0;
// A block this large is no capture buffer; refusing it keeps the size
// arithmetic of the copy safe.
constexpr qsizetype maxCopiedSamples = qsizetype(1) << 26;
// While the timer runs, waiting buffers are taken in one batch per tick; once
// this many wait, they are taken at once instead, so that batching never
// brings the backlog near its limit.
constexpr int drainAtOnceBacklog = AudioPipeline::maxBacklog / 8;

const QString cannotKeepUp =
    QStringLiteral("Audio encoding cannot keep up — stop and save this "
                   "call, close busy applications, then start another call.");
const QString cannotCopy =
    QStringLiteral("Could not copy incoming audio — stop and save the call, then free memory.");
const QString cannotAllocate = QStringLiteral(
    "Could not allocate an audio buffer — stop this call and free memory before restarting.");

size_t indexOf(AudioChannel channel) {
    return channel == AudioChannel::local ? 0 : 1;
}

} // namespace

// One copied block on its way from a capture thread to the encoding queue.
// Header and samples share one allocation, the only one `receive` makes.
struct alignas(float) AudioPipeline::OwnedPCM {
    OwnedPCM* next = nullptr;
    AudioChannel channel;
    Duration arrival;
    int sampleRate;
    int channelCount;
    qsizetype frameCount;
    qsizetype sampleCount;

    float* samples() { return reinterpret_cast<float*>(this + 1); }

    static OwnedPCM* copy(const AudioInputBuffer& buffer, AudioChannel channel) noexcept {
        const qsizetype frames = std::max<qsizetype>(buffer.frameCount, 0);
        const qsizetype channels = std::max(buffer.channelCount, 0);
        if (channels > 0 && frames > maxCopiedSamples / channels)
            return nullptr;
        const qsizetype count = frames * channels;
        void* memory =
            ::operator new(sizeof(OwnedPCM) + size_t(count) * sizeof(float), std::nothrow);
        if (!memory)
            return nullptr;
        auto* owned = new (memory)
            OwnedPCM{nullptr, channel, buffer.timestamp, buffer.sampleRate, buffer.channelCount,
                     frames,  count};
        // A block without samples (a hole the audio server reported) is silence.
        if (buffer.samples)
            std::memcpy(owned->samples(), buffer.samples, size_t(count) * sizeof(float));
        else
            std::memset(owned->samples(), 0, size_t(count) * sizeof(float));
        return owned;
    }

    static void release(OwnedPCM* owned) noexcept {
        owned->~OwnedPCM();
        ::operator delete(owned);
    }
};

struct AudioPipeline::Channel {
    std::unique_ptr<AACEncoder> encoder;
    std::unique_ptr<PCMResampler> resampler;
    std::optional<Segmenter> segmenter;
    // Uptime at which the newest processed buffer arrived.
    std::optional<Duration> lastInput;
};

AudioPipeline::AudioPipeline(const Clock& clock, Duration tickInterval)
    : m_clock(clock)
    , m_tickInterval(tickInterval)
    , m_queue(std::make_unique<SerialQueue>(QString::fromLatin1(bundleIdentifier) +
                                            QStringLiteral(".encoding"))) {
}

AudioPipeline::~AudioPipeline() {
    // Runs what is queued, stops the timer and ends the thread while every
    // field its jobs touch still exists.
    m_queue.reset();
    for (OwnedPCM* owned = m_waitingHead; owned;) {
        OwnedPCM* next = owned->next;
        OwnedPCM::release(owned);
        owned = next;
    }
}

void AudioPipeline::start() {
    m_queue->runSync([this] {
        if (m_epoch || m_finished)
            return;
        for (AudioChannel channel : allAudioChannels) {
            auto state = std::make_unique<Channel>();
            state->encoder = std::make_unique<AACEncoder>();
            state->resampler = std::make_unique<PCMResampler>();
            state->segmenter.emplace(channel, segmentDuration);
            m_channels[indexOf(channel)] = std::move(state);
        }
        m_epoch = m_clock.uptime();
        m_active = true;
        {
            std::lock_guard lock(m_backlogLock);
            m_drainOnTick = true;
        }
        m_queue->startTimer(m_tickInterval, [this] { tickOnQueue(); });
    });
}

void AudioPipeline::receive(const AudioInputBuffer& buffer, AudioChannel channel) noexcept {
    bool accepted = false;
    bool tellOverflow = false;
    {
        std::lock_guard lock(m_backlogLock);
        if (m_backlog < maxBacklog) {
            ++m_backlog;
            accepted = true;
        } else {
            tellOverflow = !std::exchange(m_overflowReported, true);
        }
    }
    if (!accepted) {
        if (tellOverflow)
            pushFailure(cannotKeepUp);
        return;
    }

    OwnedPCM* owned = OwnedPCM::copy(buffer, channel);
    if (!owned) {
        {
            std::lock_guard lock(m_backlogLock);
            --m_backlog;
        }
        pushFailure(cannotCopy);
        return;
    }

    bool schedule = false;
    {
        std::lock_guard lock(m_backlogLock);
        if (m_waitingTail)
            m_waitingTail->next = owned;
        else
            m_waitingHead = owned;
        m_waitingTail = owned;
        if (!m_drainScheduled && (!m_drainOnTick || m_backlog >= drainAtOnceBacklog)) {
            m_drainScheduled = true;
            schedule = true;
        }
    }
    // While encoding, the tick takes what waits, so a buffer costs the
    // encoding thread no wake-up of its own and a batch finds its caches
    // warm. Otherwise one drain job serves every buffer that arrives before
    // it runs.
    if (schedule) {
        try {
            m_queue->async([this] { drain(); });
        } catch (...) {
            // The copy stays queued: the next buffer schedules a drain again,
            // and finish() drains whatever is left.
            std::lock_guard lock(m_backlogLock);
            m_drainScheduled = false;
        }
    }
}

void AudioPipeline::pushFailure(const QString& message) noexcept {
    try {
        m_events.push(CaptureEvent::failure(message));
    } catch (...) {
        // Out of memory for the event itself: nothing more can be said.
    }
}

void AudioPipeline::tick() {
    m_queue->runSync([this] { tickOnQueue(); });
}

void AudioPipeline::finish() {
    m_queue->runSync([this] { finishOnQueue(); });
}

int AudioPipeline::backlog() const {
    std::lock_guard lock(m_backlogLock);
    return m_backlog;
}

void AudioPipeline::drain() {
    for (;;) {
        OwnedPCM* owned = nullptr;
        {
            std::lock_guard lock(m_backlogLock);
            owned = m_waitingHead;
            if (!owned) {
                m_drainScheduled = false;
                return;
            }
            m_waitingHead = owned->next;
            if (!m_waitingHead)
                m_waitingTail = nullptr;
        }
        process(*owned);
        OwnedPCM::release(owned);
        std::lock_guard lock(m_backlogLock);
        --m_backlog;
    }
}

void AudioPipeline::process(OwnedPCM& owned) {
    // Audio from before the epoch (captured before encoding began) and audio
    // after a failure or the end is only counted out.
    if (!m_active || !m_epoch || owned.arrival < *m_epoch)
        return;
    Channel& state = *m_channels[indexOf(owned.channel)];
    try {
        const AudioInputBuffer view{owned.samples(), owned.frameCount, owned.sampleRate,
                                    owned.channelCount, owned.arrival};
        const std::vector<float> samples = state.resampler->convert(view);
        state.lastInput = owned.arrival;
        // Only the other participants are metered: a quiet member is no sign
        // that the call's audio is missing.
        if (owned.channel == AudioChannel::remote)
            m_meter.observe(samples);
        const std::vector<QByteArray> packets = state.encoder->append(samples);
        // Every packet of one buffer carries that buffer's time.
        const double elapsed = toSeconds(owned.arrival - *m_epoch);
        for (const QByteArray& packet : packets)
            for (AudioSegment& segment : state.segmenter->append(packet, elapsed))
                emitSegment(std::move(segment));
    } catch (const Error& error) {
        m_active = false;
        pushFailure(error.localizedDescription());
    } catch (const std::bad_alloc&) {
        m_active = false;
        pushFailure(cannotAllocate);
    }
}

void AudioPipeline::tickOnQueue() {
    drain();
    if (!m_active || !m_epoch)
        return;
    const Duration now = m_clock.uptime();
    const double elapsed = toSeconds(now - *m_epoch);
    // A channel that has gone quiet still closes its segment on time.
    for (AudioChannel channel : allAudioChannels)
        for (AudioSegment& segment : m_channels[indexOf(channel)]->segmenter->advance(elapsed))
            emitSegment(std::move(segment));
    const auto healthy = [&](AudioChannel channel) {
        const auto& last = m_channels[indexOf(channel)]->lastInput;
        return last && toSeconds(now - *last) < inputHealthWindow;
    };
    m_events.push(CaptureEvent::meter(elapsed, healthy(AudioChannel::local),
                                      healthy(AudioChannel::remote), m_meter.warning(elapsed)));
}

void AudioPipeline::finishOnQueue() {
    m_queue->stopTimer();
    {
        std::lock_guard lock(m_backlogLock);
        m_drainOnTick = false;
    }
    drain();
    if (m_epoch) {
        for (AudioChannel channel : allAudioChannels) {
            Channel& state = *m_channels[indexOf(channel)];
            std::vector<QByteArray> packets;
            try {
                packets = state.encoder->append(state.resampler->finish());
                for (QByteArray& packet : state.encoder->finish())
                    packets.push_back(std::move(packet));
            } catch (const Error& error) {
                // This channel's last packets are lost; its pending segment
                // still goes out, and the other channel is flushed as usual.
                packets.clear();
                pushFailure(error.localizedDescription());
            } catch (const std::bad_alloc&) {
                packets.clear();
                pushFailure(cannotAllocate);
            }
            for (const QByteArray& packet : packets) {
                const double elapsed = toSeconds(m_clock.uptime() - *m_epoch);
                for (AudioSegment& segment : state.segmenter->append(packet, elapsed))
                    emitSegment(std::move(segment));
            }
            if (auto last = state.segmenter->finish())
                emitSegment(std::move(*last));
        }
    }
    m_active = false;
    m_finished = true;
    m_events.finish();
}

void AudioPipeline::emitSegment(AudioSegment segment) {
    m_events.push(CaptureEvent::segment(std::move(segment)));
}

} // namespace penlow
