#pragma once

#include "capture/audio/pulse_record_stream.h"
#include "capture/encoding/audio_channel.h"

namespace penlow {

class AudioPipeline;
class Clock;

/// The audio handler of a record stream that feeds `pipeline` as `channel`:
/// it only stamps the block with `clock`'s uptime and hands it off (the
/// pipeline copies it before returning). It holds nothing of the stream, so
/// the stream may deliver its last frames while its owner releases it;
/// `pipeline` and `clock` must outlive the stream.
PulseRecordStream::AudioHandler pipelineFeed(AudioPipeline& pipeline, AudioChannel channel,
                                             const Clock& clock);

} // namespace penlow
