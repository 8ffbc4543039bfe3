#include "capture/audio/pipeline_feed.h"

#include "async/clock.h"
#include "capture/audio/pulse_record_stream.h"
#include "capture/encoding/audio_input_buffer.h"
#include "capture/encoding/audio_pipeline.h"

namespace penlow {

std::function<void(const float*, std::size_t)>
pipelineFeed(AudioPipeline& pipeline, AudioChannel channel, const Clock& clock,
             const std::unique_ptr<PulseRecordStream>& stream) {
    return [&pipeline, channel, &clock, &stream](const float* samples, std::size_t frames) {
        const auto format = stream->format();
        AudioInputBuffer buffer;
        buffer.samples = samples;
        buffer.frameCount = qsizetype(frames);
        buffer.sampleRate = format.rate;
        buffer.channelCount = format.channels;
        buffer.timestamp = clock.uptime();
        pipeline.receive(buffer, channel);
    };
}

} // namespace penlow
