/*
 * Adapts a record stream's sample callback into pipeline input: each block is wrapped with its
 * format and a clock reading, then passed on under one channel.
 */
#include "capture/audio/pipeline_feed.h"

#include "async/clock.h"
#include "capture/encoding/audio_input_buffer.h"
#include "capture/encoding/audio_pipeline.h"

namespace penlow {

PulseRecordStream::AudioHandler pipelineFeed(AudioPipeline& pipeline, AudioChannel channel,
                                             const Clock& clock) {
    // Captures the pipeline and the clock by reference, so both must outlive the handler.
    return [&pipeline, channel, &clock](const float* samples, std::size_t frames,
                                        PulseRecordStream::Format format) {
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
