/*
 * Converts device audio to 16 kHz mono floats with one libswresample context. `prepare` builds
 * that context on the first buffer and rebuilds it only when the rate or channel count changes.
 * `convert` calls `prepare`, sizes the output buffer and converts in one call. `finish` flushes
 * what the context still holds and then frees it. Every failure surfaces as a PenlowError.
 */
#include "capture/encoding/pcm_resampler.h"

#include "base/error.h"
#include "capture/encoding/audio_input_buffer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <limits>
#include <new>

namespace penlow {

namespace {

const QString cannotResample = QStringLiteral(
    "The audio device format cannot be resampled — select a supported microphone/output device "
    "and restart the call.");

// Enough room for the audio swr hands back for `inputFrames` new frames,
// including what it still held from earlier calls.
int outputCapacity(SwrContext* converter, qsizetype inputFrames, int inputRate) {
    // Example: 480 frames at 48000 Hz gives ceil(160) + 64 = 224. The bound swr reports is taken
    // when it is larger, because it also counts samples held back from earlier calls.
    const double estimate = std::ceil(double(inputFrames) * PCMResampler::outputRate / inputRate) + 64;
    const int bound = swr_get_out_samples(converter, int(inputFrames));
    return std::max(int(estimate), bound);
}

} // namespace

PCMResampler::PCMResampler() = default;

PCMResampler::~PCMResampler() {
    swr_free(&m_converter);
}

void PCMResampler::prepare(int sampleRate, int channelCount) {
    // The context is reused only for an identical format. Otherwise the old context is freed here,
    // and the samples it still buffered are lost.
    if (m_converter && sampleRate == m_inputRate && channelCount == m_inputChannels)
        return;
    swr_free(&m_converter);
    // The format is stored before validation. A failed prepare therefore leaves m_converter null,
    // so the next buffer tries again instead of reusing a stale context.
    m_inputRate = sampleRate;
    m_inputChannels = channelCount;
    // The cap of 64 matches the size of the weights array below.
    if (sampleRate <= 0 || channelCount <= 0 || channelCount > 64)
        throw PenlowError(cannotResample);

    AVChannelLayout input{};
    av_channel_layout_default(&input, channelCount);
    AVChannelLayout output = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* converter = nullptr;
    int status = swr_alloc_set_opts2(&converter, &output, AV_SAMPLE_FMT_FLT, outputRate, &input,
                                     AV_SAMPLE_FMT_FLT, sampleRate, 0, nullptr);
    // The input layout is released before the status is checked, so no exit path leaks it.
    av_channel_layout_uninit(&input);
    if (status >= 0 && channelCount > 1) {
        // A plain average: swr's own down-mix weighs each side by 0.7071 and
        // would make a stereo call 3 dB louder than either side.
        double weights[64];
        // One output row with one weight per input channel. For example, two channels each get
        // 0.5.
        std::fill_n(weights, channelCount, 1.0 / channelCount);
        status = swr_set_matrix(converter, weights, channelCount);
    }
    if (status >= 0)
        status = swr_init(converter);
    // Any failed step frees the partly built context, and m_converter stays null.
    if (status < 0) {
        swr_free(&converter);
        throw PenlowError(cannotResample);
    }
    m_converter = converter;
}

std::vector<float> PCMResampler::convert(const AudioInputBuffer& buffer) {
    prepare(buffer.sampleRate, buffer.channelCount);
    if (buffer.frameCount <= 0)
        return {};
    // Keeps the frame count well inside int, since swr takes it as int. A block with frames but no
    // samples is refused.
    if (buffer.frameCount > std::numeric_limits<int>::max() / 4 || !buffer.samples)
        throw PenlowError(cannotResample);

    std::vector<float> out;
    try {
        out.resize(size_t(outputCapacity(m_converter, buffer.frameCount, m_inputRate)));
    } catch (const std::bad_alloc&) {
        throw PenlowError(QStringLiteral("Could not allocate an audio buffer — stop this call and "
                                         "free memory before restarting."));
    }
    // Packed float audio has a single plane, passed as a byte pointer as the swr API expects.
    auto* outPlane = reinterpret_cast<uint8_t*>(out.data());
    const auto* inPlane = reinterpret_cast<const uint8_t*>(buffer.samples);
    const int produced =
        swr_convert(m_converter, &outPlane, int(out.size()), &inPlane, int(buffer.frameCount));
    if (produced < 0)
        throw PenlowError(QStringLiteral(
            "Resampling failed — reconnect your audio device and restart the call."));
    // Trims the buffer to what swr produced, which can be 0 while it fills its delay line.
    out.resize(size_t(produced));
    return out;
}

std::vector<float> PCMResampler::finish() {
    std::vector<float> result;
    // Returns nothing when no buffer was ever converted or the context was already flushed.
    if (!m_converter)
        return result;
    // Each pass adds room for 4096 samples, flushes with no input, and trims the buffer to what
    // came out. The loop stops at the first pass that yields 0. For example, 100 held samples take
    // two passes and return 100.
    constexpr int chunk = 4096;
    for (;;) {
        const size_t filled = result.size();
        try {
            result.resize(filled + chunk);
        } catch (const std::bad_alloc&) {
            // Freeing the context on failure makes the next convert build a fresh one.
            swr_free(&m_converter);
            throw PenlowError(
                QStringLiteral("Could not allocate the final resampling buffer — free "
                               "memory before another call."));
        }
        auto* outPlane = reinterpret_cast<uint8_t*>(result.data() + filled);
        const int produced = swr_convert(m_converter, &outPlane, chunk, nullptr, 0);
        if (produced < 0) {
            swr_free(&m_converter);
            throw PenlowError(QStringLiteral("The final audio samples could not be resampled — "
                                             "review the saved call for a truncated ending."));
        }
        result.resize(filled + size_t(produced));
        if (produced == 0)
            break;
    }
    // Freed after the flush, so a later convert starts with a new context.
    swr_free(&m_converter);
    return result;
}

} // namespace penlow
