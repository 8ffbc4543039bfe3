#include "capture/audio/pulse_record_stream.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace penlow {

namespace {

// Without an explicit fragment size the server hands out ~2 s chunks. The
// fragment is not the pipeline's 0.1 s tick: PulseAudio makes it the source's
// latency when nobody else records it, and what the source holds when the
// stream stops, or before its first block after a move, is up to that long.
// PulseAudio sends a block as often as the source makes one whatever the
// fragment, PipeWire a fragment at a time: the context reads both once a tick.
constexpr pa_usec_t fragmentUsec = 30 * PA_USEC_PER_MSEC;
// Gap silence goes out in pieces of at most this many seconds, so that a long
// outage does not fill the receiver's queue with many small buffers.
constexpr double longestSilenceSeconds = 10.0;

using Stage = AudioServerError::Stage;

bool usable(const pa_sample_spec& sampleFormat) {
    return sampleFormat.rate > 0 && sampleFormat.rate <= PA_RATE_MAX && sampleFormat.channels > 0 &&
           sampleFormat.channels <= PA_CHANNELS_MAX;
}

} // namespace

PulseRecordStream::PulseRecordStream(PulseContext& context, Target target, QString name,
                                     const Clock& clock, Handlers handlers)
    : m_context(context)
    , m_target(target)
    , m_name(name.toUtf8())
    , m_clock(clock)
    , m_handlers(std::move(handlers))
    , m_retry([this] { ensureOnDefault(); }) {
}

PulseRecordStream::~PulseRecordStream() {
    stop();
}

QString PulseRecordStream::device() const {
    if (m_state == State::idle || m_state == State::stopped)
        return {};
    PulseLock lock(m_context);
    return m_stream ? QString::fromUtf8(m_device) : QString();
}

void PulseRecordStream::start() {
    PulseLock lock(m_context);
    if (m_state != State::idle)
        return;
    if (!m_context.handle())
        throw AudioServerError(Stage::connecting, PA_ERR_CONNECTIONTERMINATED);
    m_state = State::starting;
    m_resolved = false;
    resolve();
    while (!m_resolved && m_context.handle())
        m_context.wait();
    if (!m_resolved) {
        cancelLookup();
        m_state = State::idle;
        throw AudioServerError(Stage::serverInfo, PA_ERR_CONNECTIONTERMINATED);
    }
    if (!m_resolution.ok) {
        m_state = State::idle;
        throw AudioServerError(m_resolution.stage, m_resolution.code);
    }
    m_format = m_resolution.native;
    // What arrives is read a tick at a time: it goes out as one buffer.
    m_gatherFrames =
        std::size_t(m_format.rate) * std::size_t(PulseContext::readInterval.count()) / 1000;
    m_pending.reserve(2 * m_gatherFrames * std::size_t(m_format.channels));
    // Data can arrive before this thread sees the stream ready: the timeline
    // must have begun by then.
    m_origin = m_clock.uptime();
    if (auto failure = attach(m_resolution.device)) {
        m_state = State::idle;
        throw *failure;
    }
    while (m_stream && pa_stream_get_state(m_stream) == PA_STREAM_CREATING)
        m_context.wait();
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        const int code = m_failCode ? m_failCode : PA_ERR_CONNECTIONTERMINATED;
        detach(false);
        m_state = State::idle;
        throw AudioServerError(Stage::streamReady, code);
    }
    m_state = State::running;
    m_context.addListener(this);
}

void PulseRecordStream::stop() {
    if (m_state == State::idle || m_state == State::stopped) {
        m_state = State::stopped;
        return;
    }
    PulseLock lock(m_context);
    // Audio the server has sent may still wait in the connection: it is part
    // of what was captured.
    m_context.catchUp();
    m_state = State::stopped;
    m_context.removeListener(this);
    cancelLookup();
    m_retry.cancel();
    detach(true);
}

// --- Finding the device -----------------------------------------------------

void PulseRecordStream::resolve() {
    cancelLookup();
    m_recheck = false;
    m_resolution = {};
    pa_context* context = m_context.handle();
    if (!context) {
        fail(Stage::serverInfo, PA_ERR_CONNECTIONTERMINATED);
        return;
    }
    m_lookup = pa_context_get_server_info(context, &PulseRecordStream::serverInfoCallback, this);
    if (!m_lookup)
        fail(Stage::serverInfo, pa_context_errno(context));
}

void PulseRecordStream::releaseLookup() {
    if (m_lookup)
        pa_operation_unref(m_lookup);
    m_lookup = nullptr;
}

void PulseRecordStream::cancelLookup() {
    if (m_lookup)
        pa_operation_cancel(m_lookup);
    releaseLookup();
}

void PulseRecordStream::fail(Stage stage, int code) {
    releaseLookup();
    m_resolution.ok = false;
    m_resolution.stage = stage;
    m_resolution.code = code == PA_OK ? PA_ERR_UNKNOWN : code;
    resolved();
}

void PulseRecordStream::resolved() {
    m_resolved = true;
    m_context.signal();
    if (m_state == State::running)
        followResolution();
}

void PulseRecordStream::serverInfoCallback(pa_context* context, const pa_server_info* info,
                                           void* self) {
    auto* stream = static_cast<PulseRecordStream*>(self);
    stream->releaseLookup();
    if (!info) {
        stream->fail(Stage::serverInfo, pa_context_errno(context));
        return;
    }
    const bool monitor = stream->m_target == Target::defaultSinkMonitor;
    const char* name = monitor ? info->default_sink_name : info->default_source_name;
    if (!name || !*name) {
        stream->fail(Stage::noDevice, PA_ERR_NOENTITY);
        return;
    }
    stream->m_lookup = monitor ? pa_context_get_sink_info_by_name(
                                     context, name, &PulseRecordStream::sinkInfoCallback, self)
                               : pa_context_get_source_info_by_name(
                                     context, name, &PulseRecordStream::sourceInfoCallback, self);
    if (!stream->m_lookup)
        stream->fail(Stage::deviceLookup, pa_context_errno(context));
}

void PulseRecordStream::sinkInfoCallback(pa_context* context, const pa_sink_info* info, int eol,
                                         void* self) {
    auto* stream = static_cast<PulseRecordStream*>(self);
    if (eol < 0) {
        const int code = pa_context_errno(context);
        stream->fail(code == PA_ERR_NOENTITY ? Stage::noDevice : Stage::deviceLookup, code);
        return;
    }
    if (info) {
        stream->m_resolution.device =
            info->monitor_source_name ? QByteArray(info->monitor_source_name) : QByteArray();
        return;
    }
    stream->releaseLookup();
    if (stream->m_resolution.device.isEmpty()) {
        stream->fail(Stage::noDevice, PA_ERR_NOENTITY);
        return;
    }
    stream->m_lookup =
        pa_context_get_source_info_by_name(context, stream->m_resolution.device.constData(),
                                           &PulseRecordStream::sourceInfoCallback, self);
    if (!stream->m_lookup)
        stream->fail(Stage::format, pa_context_errno(context));
}

void PulseRecordStream::sourceInfoCallback(pa_context* context, const pa_source_info* info, int eol,
                                           void* self) {
    auto* stream = static_cast<PulseRecordStream*>(self);
    Resolution& resolution = stream->m_resolution;
    const bool microphone = stream->m_target == Target::defaultSource;
    if (eol < 0) {
        const int code = pa_context_errno(context);
        stream->fail(microphone && code == PA_ERR_NOENTITY ? Stage::noDevice : Stage::format, code);
        return;
    }
    if (info) {
        resolution.device = info->name;
        resolution.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        if (usable(info->sample_spec))
            resolution.native = {int(info->sample_spec.rate), int(info->sample_spec.channels)};
        return;
    }
    stream->releaseLookup();
    if (resolution.native.rate == 0) {
        stream->fail(Stage::noFormat, PA_ERR_NOTSUPPORTED);
        return;
    }
    // Recording the speakers' monitor as the microphone would record the call twice.
    if (microphone && resolution.monitor) {
        stream->fail(Stage::monitorSource, PA_ERR_NOENTITY);
        return;
    }
    resolution.ok = true;
    stream->resolved();
}

// --- Following the default device --------------------------------------------

void PulseRecordStream::contextReady() {
    ensureOnDefault();
}

void PulseRecordStream::devicesChanged() {
    ensureOnDefault();
}

bool PulseRecordStream::settled() const {
    // Waiting for a retry is waiting for a timer, which fires on time anyway.
    // The first data of a connection is read as it comes: it is placed on
    // the timeline by the moment it arrives.
    return m_state == State::running && !m_lookup && !m_recheck &&
           (!m_stream || (pa_stream_get_state(m_stream) == PA_STREAM_READY && !m_fresh));
}

void PulseRecordStream::ensureOnDefault() {
    if (m_state != State::running || !m_context.handle())
        return;
    if (m_lookup) {
        m_recheck = true;
        return;
    }
    resolve();
}

void PulseRecordStream::followResolution() {
    if (m_recheck) {
        resolve();
        return;
    }
    if (!m_resolution.ok) {
        // The server rescues the stream of a vanished microphone onto some
        // other source, which may be the speakers' monitor: never record that.
        if (m_resolution.stage == Stage::monitorSource && m_stream &&
            m_device == m_resolution.device) {
            detach(true);
            reportLost(PA_ERR_NOENTITY);
        }
        // Keep what is being recorded; without a stream, try again later.
        settleUnverified(false);
        if (!m_stream)
            scheduleRetry();
        return;
    }
    if (m_stream && m_device == m_resolution.device) {
        settleUnverified(true);
        return;
    }
    detach(true);
    if (auto failure = attach(m_resolution.device)) {
        reportLost(int(failure->code()));
        scheduleRetry();
    }
}

// --- The stream itself --------------------------------------------------------

std::optional<AudioServerError> PulseRecordStream::attach(const QByteArray& device) {
    pa_context* context = m_context.handle();
    if (!context)
        return AudioServerError(Stage::createStream, PA_ERR_CONNECTIONTERMINATED);
    pa_sample_spec sampleFormat;
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = uint32_t(m_format.rate);
    sampleFormat.channels = uint8_t(m_format.channels);
    pa_stream* stream = pa_stream_new(context, m_name.constData(), &sampleFormat, nullptr);
    if (!stream)
        return AudioServerError(Stage::createStream, pa_context_errno(context));
    pa_stream_set_state_callback(stream, &PulseRecordStream::stateCallback, this);
    pa_stream_set_read_callback(stream, &PulseRecordStream::readCallback, this);
    pa_stream_set_moved_callback(stream, &PulseRecordStream::movedCallback, this);

    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(fragmentUsec, &sampleFormat));
    m_failCode = 0;
    m_stream = stream;
    m_device = device;
    m_fresh = true;
    if (pa_stream_connect_record(stream, device.constData(), &attributes,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
        const int code = pa_context_errno(context);
        detach(false);
        return AudioServerError(Stage::connectStream, code);
    }
    return std::nullopt;
}

void PulseRecordStream::detach(bool drain) {
    if (!m_stream)
        return;
    if (drain && pa_stream_get_state(m_stream) == PA_STREAM_READY)
        readAvailable(std::numeric_limits<std::size_t>::max());
    // A device the stream leaves unverified was never shown not to be the
    // speakers' monitor.
    settleUnverified(false);
    if (drain)
        flush();
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void PulseRecordStream::stateCallback(pa_stream* handle, void* self) {
    auto* stream = static_cast<PulseRecordStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(handle);
    if (state == PA_STREAM_READY) {
        if (const char* name = pa_stream_get_device_name(handle))
            stream->m_device = name;
        if (stream->m_state == State::running) {
            stream->m_retry.reset();
            if (stream->m_lostReported) {
                stream->m_lostReported = false;
                if (stream->m_handlers.restored)
                    stream->m_handlers.restored();
            }
        }
    } else if (!PA_STREAM_IS_GOOD(state)) {
        const int code = pa_context_errno(pa_stream_get_context(handle));
        stream->m_failCode = code == PA_OK ? PA_ERR_CONNECTIONTERMINATED : code;
        if (stream->m_state == State::running) {
            stream->detach(false);
            stream->reportLost(stream->m_failCode);
            stream->scheduleRetry();
        }
    }
    stream->m_context.signal();
}

void PulseRecordStream::movedCallback(pa_stream* handle, void* self) {
    auto* stream = static_cast<PulseRecordStream*>(self);
    if (const char* name = pa_stream_get_device_name(handle))
        stream->m_device = name;
    // The server may have rescued the stream onto some other device, perhaps
    // the speakers' monitor: what it records there is held until the device
    // is looked up, never handed on as the member's voice before.
    // Held only when a lookup follows, which ends the hold.
    if (stream->m_target == Target::defaultSource && !stream->m_unverifiedFrom &&
        stream->m_state == State::running && stream->m_context.handle())
        stream->m_unverifiedFrom = stream->m_pendingFrames;
    stream->ensureOnDefault();
}

void PulseRecordStream::readCallback(pa_stream*, std::size_t bytes, void* self) {
    // `bytes` is all the stream holds: nothing can arrive during the callback.
    static_cast<PulseRecordStream*>(self)->readAvailable(bytes);
}

void PulseRecordStream::readAvailable(std::size_t readable) {
    // Stopping once `readable` is taken spares the empty peek that would end
    // every callback; each call into the stream costs the server thread a
    // system call, and packets come every few milliseconds.
    const std::size_t frameBytes = std::size_t(m_format.channels) * sizeof(float);
    if (m_fresh && !m_discarding) {
        const std::size_t waiting = pa_stream_readable_size(m_stream);
        if (waiting != std::size_t(-1)) // a failed query: the read then finds nothing
            placeFirstData(waiting / frameBytes);
    }
    while (readable > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
            return;
        deliver(static_cast<const float*>(data), bytes / frameBytes);
        pa_stream_drop(m_stream);
        readable -= std::min(bytes, readable);
    }
}

void PulseRecordStream::deliver(const float* samples, std::size_t frames) {
    if (frames == 0 || m_discarding)
        return;
    const std::size_t count = frames * std::size_t(m_format.channels);
    if (samples)
        m_pending.insert(m_pending.end(), samples, samples + count);
    else
        m_pending.insert(m_pending.end(), count, 0.0f); // a hole in the data
    m_pendingFrames += frames;
    if (m_pendingFrames >= m_gatherFrames)
        flush();
}

void PulseRecordStream::placeFirstData(std::size_t waitingFrames) {
    if (waitingFrames == 0)
        return;
    // Whatever time passed without audio since the timeline began becomes
    // silence. All that waits was captured before now, not only its first
    // packet: on a busy machine several may wait, and counting one alone would
    // put the others after the present.
    const double expected = toSeconds(m_clock.uptime() - m_origin) * m_format.rate;
    const double missing = expected - double(m_delivered + m_pendingFrames + waitingFrames);
    if (missing >= 1.0)
        deliverSilence(std::size_t(std::llround(missing)));
    m_fresh = false;
}

void PulseRecordStream::flush() {
    if (m_pendingFrames == 0 || m_unverifiedFrom)
        return;
    m_handlers.audio(m_pending.data(), m_pendingFrames, m_format);
    m_delivered += m_pendingFrames;
    m_pending.clear();
    m_pendingFrames = 0;
}

void PulseRecordStream::settleUnverified(bool trusted) {
    if (!m_unverifiedFrom)
        return;
    if (!trusted) {
        const auto channels = std::size_t(m_format.channels);
        std::fill(m_pending.begin() + std::ptrdiff_t(*m_unverifiedFrom * channels), m_pending.end(),
                  0.0f);
    }
    m_unverifiedFrom.reset();
    if (m_pendingFrames >= m_gatherFrames)
        flush();
}

void PulseRecordStream::deliverSilence(std::size_t frames) {
    if (m_unverifiedFrom) {
        // Behind held audio: it waits with it, in order.
        m_pending.insert(m_pending.end(), frames * std::size_t(m_format.channels), 0.0f);
        m_pendingFrames += frames;
        return;
    }
    flush();
    const auto longest = std::size_t(longestSilenceSeconds * m_format.rate);
    while (frames > 0) {
        const std::size_t piece = std::min(frames, longest);
        const std::size_t samples = piece * std::size_t(m_format.channels);
        if (m_silence.size() < samples)
            m_silence.resize(samples, 0.0f);
        m_handlers.audio(m_silence.data(), piece, m_format);
        m_delivered += piece;
        frames -= piece;
    }
}

void PulseRecordStream::restartTimeline() {
    if (m_state != State::running)
        return;
    PulseLock lock(m_context);
    // What the server has sent, and what is gathered, was captured before
    // this moment: it is dropped, not handed on as if it came after.
    m_discarding = true;
    m_context.catchUp();
    m_discarding = false;
    m_pending.clear();
    m_pendingFrames = 0;
    if (m_unverifiedFrom)
        m_unverifiedFrom = 0;
    m_origin = m_clock.uptime();
    m_delivered = 0;
}

// --- Losses and retries ---------------------------------------------------------

void PulseRecordStream::reportLost(int code) {
    if (m_lostReported)
        return;
    m_lostReported = true;
    if (m_handlers.lost)
        m_handlers.lost(code);
}

void PulseRecordStream::scheduleRetry() {
    if (m_state == State::running)
        m_retry.schedule(m_context.api());
}

} // namespace penlow
