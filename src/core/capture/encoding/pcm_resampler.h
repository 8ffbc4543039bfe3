#pragma once

#include <vector>

struct SwrContext;

namespace penlow {

struct AudioInputBuffer;

/// Turns captured audio, in whatever rate and channel count the device
/// delivers, into 32-bit float samples at 16 000 Hz, one channel (all input
/// channels averaged with equal weights). Keeps its converter while the input
/// format stays the same. Not thread-safe.
class PCMResampler {
public:
    /// Rate of every result.
    static constexpr int outputRate = 16000;

    /// Makes no converter yet: the first buffer decides the input format.
    PCMResampler();
    ~PCMResampler();
    PCMResampler(const PCMResampler&) = delete;
    PCMResampler& operator=(const PCMResampler&) = delete;

    /// The buffer's audio at the output rate. A change of input format starts
    /// a fresh converter and drops the old one's tail. Throws PenlowError.
    std::vector<float> convert(const AudioInputBuffer& buffer);
    /// Drains the samples the converter still holds and forgets it. Throws
    /// PenlowError.
    std::vector<float> finish();

private:
    void prepare(int sampleRate, int channelCount);

    SwrContext* m_converter = nullptr;
    int m_inputRate = 0;
    int m_inputChannels = 0;
};

} // namespace penlow
