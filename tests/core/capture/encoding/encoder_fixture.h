#pragma once

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <vector>

namespace penlow::test {

/// Interleaved 48 kHz stereo float audio that exercises the encoder: a tone
/// on the left, a sweep on the right, quiet noise on both, and a silent
/// stretch, with a length that is not a whole number of AAC frames.
inline std::vector<float> stereoFixture(double seconds) {
    const int rate = 48000;
    const auto frames = size_t(seconds * rate);
    std::vector<float> samples(frames * 2);
    uint32_t noise = 0x1234567;
    const auto nextNoise = [&] {
        noise = noise * 1664525u + 1013904223u;
        return float(int32_t(noise) / 2147483648.0);
    };
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const bool silent = t > 2.0 && t < 2.5;
        const double sweep = 200 + 1800 * t / seconds;
        samples[2 * i] =
            silent ? 0.0f : float(0.3 * std::sin(2 * M_PI * 440 * t)) + 0.01f * nextNoise();
        samples[2 * i + 1] =
            silent ? 0.0f : float(0.2 * std::sin(2 * M_PI * sweep * t)) + 0.01f * nextNoise();
    }
    return samples;
}

inline QByteArray asBytes(const std::vector<float>& samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()),
                      qsizetype(samples.size() * sizeof(float)));
}

} // namespace penlow::test
