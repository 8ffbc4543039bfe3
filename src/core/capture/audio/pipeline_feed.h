#pragma once

#include "capture/encoding/audio_channel.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace penlow {

class AudioPipeline;
class Clock;
class PulseRecordStream;

/// The audio handler of a record stream that feeds `pipeline` as `channel`:
/// it only stamps the block with `clock`'s uptime and hands it off (the
/// pipeline copies it before returning). `stream` is the owner's slot for the
/// stream, read when audio arrives, so the handler can be made before the
/// stream it serves; all three must outlive the stream.
std::function<void(const float* samples, std::size_t frames)>
pipelineFeed(AudioPipeline& pipeline, AudioChannel channel, const Clock& clock,
             const std::unique_ptr<PulseRecordStream>& stream);

} // namespace penlow
