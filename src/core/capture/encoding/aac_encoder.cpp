/*
 * Wraps an FFmpeg AAC encoder that takes 1024-sample planar-float mono frames, and turns each
 * output packet into an ADTS frame. append() queues samples in m_pcm, whose consumed prefix ends
 * at m_pcmStart, and encode() sends each full frame and collects whatever packets the encoder
 * returns. finish() sets m_ending, so encode sends the shorter remainder and then a null frame to
 * flush. Timestamps count samples, matching the 1/16000 time base.
 */
#include "capture/encoding/aac_encoder.h"

#include "base/error.h"
#include "capture/encoding/adts_writer.h"
#include "capture/encoding/check_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

namespace penlow {

namespace {

constexpr int sampleRate = 16000;
constexpr int bitRate = 32000;
constexpr int frameSize = 1024;

const QString encodingStep = QStringLiteral("Encoding call audio");

} // namespace

AACEncoder::AACEncoder() {
    // The encoder reports its statistics when it closes; that is noise in the
    // program's output, while real errors still come through.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

    const QString creating = QStringLiteral("Creating the AAC-LC encoder");
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        throw PenlowError(QStringLiteral("AAC encoder unavailable — restart the app and check the "
                                         "FFmpeg audio components of this computer."));
    // All three are allocated before any check, so the catch below frees whichever of them were
    // made.
    m_converter = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    try {
        if (!m_converter || !m_frame || !m_packet)
            checkFFmpeg(AVERROR(ENOMEM), creating);
        // Format, rate, layout and bitrate must be set before avcodec_open2, which fixes them for
        // the encoder's life.
        m_converter->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_converter->sample_rate = sampleRate;
        m_converter->time_base = AVRational{1, sampleRate};
        m_converter->profile = FF_PROFILE_AAC_LOW;
        const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        checkFFmpeg(av_channel_layout_copy(&m_converter->ch_layout, &mono), creating);
        checkFFmpeg(av_opt_set_int(m_converter, "b", bitRate, 0),
                    QStringLiteral("Setting AAC bitrate"));
        checkFFmpeg(avcodec_open2(m_converter, codec, nullptr), creating);

        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = sampleRate;
        m_frame->nb_samples = frameSize;
        checkFFmpeg(av_channel_layout_copy(&m_frame->ch_layout, &mono), creating);
        // Allocates a sample buffer for frameSize samples; sendFrame later writes shorter counts
        // into the same buffer.
        checkFFmpeg(av_frame_get_buffer(m_frame, 0), creating);
    } catch (...) {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_converter);
        throw;
    }
    m_pcm.reserve(8 * frameSize);
}

AACEncoder::~AACEncoder() {
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_converter);
}

std::vector<QByteArray> AACEncoder::append(std::span<const float> samples) {
    if (m_ending)
        return {};
    // Drop what was consumed before growing, so the queue stays about one
    // frame long however long the call runs.
    if (m_pcmStart > 0) {
        // For example, with 1500 queued and 1024 consumed, the erase leaves 476 samples at index 0
        // before the new ones are appended.
        m_pcm.erase(m_pcm.begin(), m_pcm.begin() + std::ptrdiff_t(m_pcmStart));
        m_pcmStart = 0;
    }
    m_pcm.insert(m_pcm.end(), samples.begin(), samples.end());
    return encode();
}

std::vector<QByteArray> AACEncoder::finish() {
    if (m_ending)
        return {};
    m_ending = true;
    return encode();
}

std::vector<QByteArray> AACEncoder::encode() {
    std::vector<QByteArray> packets;
    // Each pass consumes exactly 1024 samples; for example, 2500 unconsumed samples make two
    // frames and leave 452 queued.
    while (m_pcm.size() - m_pcmStart >= size_t(frameSize)) {
        sendFrame(frameSize);
        receivePackets(packets);
    }
    // Reached from finish(): sends the remainder, then a null frame so the encoder hands over the
    // packets it still holds.
    if (m_ending && !m_drained) {
        m_drained = true;
        if (const auto rest = int(m_pcm.size() - m_pcmStart); rest > 0) {
            sendFrame(rest); // the encoder takes a shorter frame as the last one
            receivePackets(packets);
        }
        checkFFmpeg(avcodec_send_frame(m_converter, nullptr), encodingStep);
        receivePackets(packets);
        m_pcm.clear();
        m_pcmStart = 0;
    }
    return packets;
}

void AACEncoder::sendFrame(int sampleCount) {
    // The encoder may still hold a reference to the previous frame's buffer.
    checkFFmpeg(av_frame_make_writable(m_frame), encodingStep);
    m_frame->nb_samples = sampleCount;
    // pts counts samples, so with the 1/16000 time base the third frame starts at 2048.
    m_frame->pts = m_nextPts;
    // With mono planar float, data[0] holds every sample; the copy starts at the first unconsumed
    // one.
    std::memcpy(m_frame->data[0], m_pcm.data() + m_pcmStart, size_t(sampleCount) * sizeof(float));
    m_pcmStart += size_t(sampleCount);
    m_nextPts += sampleCount;
    checkFFmpeg(avcodec_send_frame(m_converter, m_frame), encodingStep);
}

void AACEncoder::receivePackets(std::vector<QByteArray>& packets) {
    for (;;) {
        const int status = avcodec_receive_packet(m_converter, m_packet);
        // EAGAIN means the encoder needs more input and EOF comes after the flush; both end this
        // round without error.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        checkFFmpeg(status, encodingStep);
        if (m_packet->size > 0) {
            // The packet is unreffed on both paths, so a failed wrap does not leave it holding
            // data when the exception propagates.
            try {
                packets.push_back(ADTSWriter::wrap(reinterpret_cast<const char*>(m_packet->data),
                                                   m_packet->size));
            } catch (...) {
                av_packet_unref(m_packet);
                throw;
            }
        }
        av_packet_unref(m_packet);
    }
}

} // namespace penlow
