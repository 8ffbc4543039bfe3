#pragma once

#include "async/clock.h"

#include <QtGlobal>

namespace penlow {

/// One block of captured audio as the audio server hands it over: interleaved
/// 32-bit float frames at the device's native rate and channel count. It only
/// points at the samples; `AudioPipeline::receive` copies them before it
/// returns, so `samples` may point into the audio server's own memory.
struct AudioInputBuffer {
    /// frameCount × channelCount interleaved samples (frame 0 channel 0,
    /// frame 0 channel 1, …).
    const float* samples = nullptr;
    /// Number of frames (samples per channel).
    qsizetype frameCount = 0;
    /// Frames per second of the device, as it delivers them.
    int sampleRate = 0;
    /// Channels per frame, as the device delivers them.
    int channelCount = 0;
    /// When the block arrived: the system uptime read, on the capture thread,
    /// from the same Clock the pipeline was given. It places the block on the
    /// call's time line, so it decides which segment the block's audio joins.
    Duration timestamp{};
};

} // namespace penlow
