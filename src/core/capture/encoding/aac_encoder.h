#pragma once

#include <QByteArray>

#include <span>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace penlow {

/// Encodes 16 kHz mono float samples as AAC-LC at 32 000 bit/s with FFmpeg's
/// native encoder. Every packet it returns is a whole ADTS frame (header +
/// payload). Not thread-safe.
class AACEncoder {
public:
    /// Opens the encoder. Throws PenlowError when it cannot be made.
    AACEncoder();
    ~AACEncoder();
    AACEncoder(const AACEncoder&) = delete;
    AACEncoder& operator=(const AACEncoder&) = delete;

    /// Queues the samples and returns the packets that are now complete (none
    /// until enough audio for the encoder's look-ahead has arrived). Throws
    /// PenlowError. Samples appended after `finish()` are ignored.
    std::vector<QByteArray> append(std::span<const float> samples);
    /// The first call encodes what is left, shorter last frame included, and
    /// drains the encoder; later calls return nothing. Throws PenlowError.
    std::vector<QByteArray> finish();

private:
    std::vector<QByteArray> encode();
    void sendFrame(int sampleCount);
    void receivePackets(std::vector<QByteArray>& packets);

    AVCodecContext* m_converter = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    std::vector<float> m_pcm;
    size_t m_pcmStart = 0;
    long long m_nextPts = 0;
    bool m_ending = false;
    bool m_drained = false;
};

} // namespace penlow
