#include "async/serial_queue.h"
#include "capture/encoding/aac_encoder.h"
#include "capture/encoding/audio_input_buffer.h"
#include "capture/encoding/audio_pipeline.h"
#include "capture/encoding/pcm_resampler.h"
#include "coroutine_runner.h"
#include "manual_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>

using namespace penlow;
using namespace std::chrono_literals;

namespace {

constexpr int blockFrames = 960; // 20 ms at 48 kHz, as the audio server delivers

const QString cannotKeepUp =
    QStringLiteral("Audio encoding cannot keep up — stop and save this "
                   "call, close busy applications, then start another call.");

// A pipeline on a manual clock whose timer never fires by itself: the test
// moves time and runs the timer's step.
struct Call {
    test::ManualClock clock;
    AudioPipeline pipeline{clock, std::chrono::hours(24)};
    // What each channel was fed after the epoch, for the reference encoding.
    std::map<AudioChannel, std::vector<std::vector<float>>> fed;
    int channelsOf(AudioChannel channel) const { return channel == AudioChannel::local ? 1 : 2; }

    std::vector<float> block(AudioChannel channel, float amplitude) const {
        std::vector<float> samples(size_t(blockFrames * channelsOf(channel)));
        const double t0 = toSeconds(clock.uptime());
        for (size_t i = 0; i < samples.size(); ++i) {
            const double t = t0 + double(i / size_t(channelsOf(channel))) / 48000;
            samples[i] = float(
                amplitude * std::sin(2 * M_PI * (channel == AudioChannel::local ? 300 : 520) * t));
        }
        return samples;
    }

    void send(AudioChannel channel, const std::vector<float>& samples, Duration stamp) {
        pipeline.receive(
            AudioInputBuffer{samples.data(), blockFrames, 48000, channelsOf(channel), stamp},
            channel);
    }

    // Feeds 20 ms blocks for `seconds`, running the timer's step every 0.1 s.
    void play(double seconds, float localAmplitude, float remoteAmplitude, bool record = true) {
        const int steps = int(std::lround(seconds / 0.02));
        for (int step = 0; step < steps; ++step) {
            for (auto [channel, amplitude] : {std::pair{AudioChannel::local, localAmplitude},
                                              std::pair{AudioChannel::remote, remoteAmplitude}}) {
                if (amplitude < 0)
                    continue; // this channel is not delivering
                auto samples = block(channel, amplitude);
                send(channel, samples, clock.uptime());
                if (record)
                    fed[channel].push_back(std::move(samples));
            }
            clock.advance(20ms);
            if ((step + 1) % 5 == 0)
                pipeline.tick();
        }
    }

    // The stream the resampler and encoder make of what a channel was fed.
    QByteArray reference(AudioChannel channel, bool resamplerTail = true) const {
        PCMResampler resampler;
        AACEncoder encoder;
        QByteArray stream;
        const auto add = [&](const std::vector<QByteArray>& packets) {
            for (const QByteArray& packet : packets)
                stream += packet;
        };
        if (auto it = fed.find(channel); it != fed.end())
            for (const auto& samples : it->second)
                add(encoder.append(resampler.convert(AudioInputBuffer{
                    samples.data(), blockFrames, 48000, channelsOf(channel), {}})));
        if (resamplerTail)
            add(encoder.append(resampler.finish()));
        add(encoder.finish());
        return stream;
    }

    std::vector<CaptureEvent> finishAndCollect() {
        pipeline.finish();
        return test::run(collect(pipeline.events()));
    }

    static QCoro::Task<std::vector<CaptureEvent>> collect(EventChannel<CaptureEvent> events) {
        std::vector<CaptureEvent> all;
        while (auto event = co_await events.next())
            all.push_back(std::move(*event));
        co_return all;
    }
};

std::vector<AudioSegment> segmentsOf(const std::vector<CaptureEvent>& events,
                                     AudioChannel channel) {
    std::vector<AudioSegment> result;
    for (const auto& event : events)
        if (auto segment = event.asSegment(); segment && segment->channel() == channel)
            result.push_back(*segment);
    return result;
}

std::vector<QString> failuresOf(const std::vector<CaptureEvent>& events) {
    std::vector<QString> result;
    for (const auto& event : events)
        if (auto failure = event.asFailure())
            result.push_back(*failure);
    return result;
}

// Index of the meter event whose elapsed time is `elapsed`, or -1.
int meterAt(const std::vector<CaptureEvent>& events, double elapsed) {
    for (size_t i = 0; i < events.size(); ++i)
        if (auto meter = events[i].asMeter(); meter && std::abs(meter->elapsed - elapsed) < 1e-9)
            return int(i);
    return -1;
}

int indexOf(const std::vector<CaptureEvent>& events, const AudioSegment& segment) {
    for (size_t i = 0; i < events.size(); ++i)
        if (auto s = events[i].asSegment(); s && *s == segment)
            return int(i);
    return -1;
}

// Holds the encoding queue until released, so that buffers pile up.
struct QueueGate {
    std::promise<void> open;
    explicit QueueGate(AudioPipeline& pipeline) {
        pipeline.encodingQueue().async([future = open.get_future().share()] { future.wait(); });
    }
    void release() { open.set_value(); }
};

} // namespace

TEST(AudioPipeline, CutsTenSecondSegmentsOnItsClockAndFlushesTheTail) {
    Call call;
    call.clock.advance(100s); // the epoch is not the clock's zero
    call.pipeline.start();
    call.play(25.0, 0.3f, 0.2f);
    const auto events = call.finishAndCollect();
    EXPECT_TRUE(failuresOf(events).empty());

    for (AudioChannel channel : allAudioChannels) {
        SCOPED_TRACE(rawValue(channel).toStdString());
        const auto segments = segmentsOf(events, channel);
        ASSERT_EQ(segments.size(), 3u);
        QByteArray joined;
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].sequence(), qint64(i));
            joined += segments[i].bytes();
        }
        EXPECT_TRUE(joined == call.reference(channel)) << "segments are not the uncut stream";
        // Each full segment is closed by the timer step at its boundary.
        for (int k = 0; k < 2; ++k) {
            const int at = indexOf(events, segments[size_t(k)]);
            EXPECT_LT(meterAt(events, 10.0 * (k + 1) - 0.1), at);
            EXPECT_GT(meterAt(events, 10.0 * (k + 1)), at);
        }
        EXPECT_LT(segments[2].bytes().size(), segments[1].bytes().size());
    }
    // The final segments are the stream's last segment events, local first.
    std::vector<AudioChannel> order;
    for (const auto& event : events)
        if (auto segment = event.asSegment())
            order.push_back(segment->channel());
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[order.size() - 2], AudioChannel::local);
    EXPECT_EQ(order.back(), AudioChannel::remote);
    EXPECT_EQ(call.pipeline.backlog(), 0);
}

TEST(AudioPipeline, MetersInputHealthAndSilenceOfTheSystemAudioOnly) {
    Call call;
    call.pipeline.start();
    call.pipeline.tick();
    // The microphone is loud, the system audio silent: the warning is about
    // the call's audio, so the microphone must not clear it.
    call.play(30.0, 0.5f, 0.0f);
    call.play(3.0, -1, 0.0f); // the microphone stops delivering
    call.play(0.2, -1, 0.05f);
    call.play(0.6, -1, 0.0f);
    const auto events = call.finishAndCollect();

    const auto meter = [&](double elapsed) {
        const int at = meterAt(events, elapsed);
        EXPECT_GE(at, 0) << elapsed;
        return at < 0 ? CaptureEvent::Meter{} : *events[size_t(at)].asMeter();
    };
    EXPECT_EQ(meter(0.0), (CaptureEvent::Meter{0.0, false, false, false})); // nothing arrived yet
    EXPECT_EQ(meter(29.9), (CaptureEvent::Meter{29.9, true, true, false}));
    EXPECT_EQ(meter(30.0), (CaptureEvent::Meter{30.0, true, true, true}));
    // The last microphone block arrived at 29.98 s: healthy until 2 s after it.
    EXPECT_TRUE(meter(31.9).local);
    EXPECT_FALSE(meter(32.0).local);
    EXPECT_TRUE(meter(33.0).silent);
    EXPECT_FALSE(meter(33.2).silent); // heard at last, and never silent again
    EXPECT_FALSE(meter(33.8).silent);
    EXPECT_TRUE(meter(33.8).remote);

    // The microphone went quiet at 29.98 s; the timer step still closes its
    // segment at 30 s, and its encoder's tail makes a last, short segment.
    const auto local = segmentsOf(events, AudioChannel::local);
    ASSERT_EQ(local.size(), 4u);
    EXPECT_GT(indexOf(events, local[2]), meterAt(events, 29.9));
    EXPECT_LT(indexOf(events, local[2]), meterAt(events, 30.0));
    EXPECT_GT(indexOf(events, local[3]), meterAt(events, 33.8));
}

TEST(AudioPipeline, AudioFromBeforeTheEpochIsDiscarded) {
    Call call;
    call.play(1.0, 0.3f, 0.3f, false); // captured while the call is being set up
    ASSERT_TRUE(test::spinUntil([&] { return call.pipeline.backlog() == 0; }));
    call.clock.advance(5s);
    call.pipeline.start();
    // Stamped before the epoch but handed in after it.
    const auto early = call.block(AudioChannel::remote, 0.3f);
    call.send(AudioChannel::remote, early, call.clock.uptime() - 10ms);
    call.pipeline.tick();
    const auto events = call.finishAndCollect();

    EXPECT_TRUE(segmentsOf(events, AudioChannel::local).empty());
    EXPECT_TRUE(segmentsOf(events, AudioChannel::remote).empty());
    ASSERT_GE(meterAt(events, 0.0), 0);
    EXPECT_EQ(*events[size_t(meterAt(events, 0.0))].asMeter(),
              (CaptureEvent::Meter{0.0, false, false, false}));
    EXPECT_EQ(call.pipeline.backlog(), 0);
}

TEST(AudioPipeline, LateBufferJoinsTheNextSegmentWithoutLoss) {
    Call call;
    call.pipeline.start();
    call.play(9.98, 0.3f, -1);
    // This block arrived at 9.98 s, but the timer step at 10.05 s ran first.
    auto late = call.block(AudioChannel::local, 0.3f);
    const Duration stamp = call.clock.uptime();
    call.clock.advance(70ms);
    call.pipeline.tick();
    call.send(AudioChannel::local, late, stamp);
    call.fed[AudioChannel::local].push_back(std::move(late));
    call.play(2.0, 0.3f, -1);
    const auto events = call.finishAndCollect();

    const auto segments = segmentsOf(events, AudioChannel::local);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].sequence(), 1);
    EXPECT_TRUE(segments[0].bytes() + segments[1].bytes() == call.reference(AudioChannel::local));
    EXPECT_TRUE(segmentsOf(events, AudioChannel::remote).empty());
}

TEST(AudioPipeline, OverflowDropsBeyond256AndTellsOnce) {
    Call call;
    call.pipeline.start();
    QueueGate gate(call.pipeline);
    const auto samples = call.block(AudioChannel::local, 0.3f);
    for (int i = 0; i < 300; ++i) {
        call.send(AudioChannel::local, samples, call.clock.uptime());
        if (i < AudioPipeline::maxBacklog)
            call.fed[AudioChannel::local].push_back(samples);
        call.clock.advance(20ms);
    }
    EXPECT_EQ(call.pipeline.backlog(), 256);
    gate.release();
    ASSERT_TRUE(test::spinUntil([&] { return call.pipeline.backlog() == 0; }));

    QueueGate second(call.pipeline);
    for (int i = 0; i < 300; ++i)
        call.send(AudioChannel::local, samples, call.clock.uptime());
    second.release();
    const auto events = call.finishAndCollect();

    EXPECT_EQ(failuresOf(events), std::vector<QString>{cannotKeepUp});
    // Encoding went on, and every accepted buffer of the first burst was
    // encoded: the segments begin with exactly that audio.
    QByteArray joined;
    for (const auto& segment : segmentsOf(events, AudioChannel::local))
        joined += segment.bytes();
    const QByteArray accepted = call.reference(AudioChannel::local);
    EXPECT_GT(joined.size(), accepted.size());
    // The encoder's stream for the first 256 blocks and for more differ only
    // from where the extra audio enters the look-ahead; compare the settled part.
    EXPECT_TRUE(joined.left(accepted.size() - 1024) == accepted.left(accepted.size() - 1024));
    EXPECT_EQ(call.pipeline.backlog(), 0);
}

TEST(AudioPipeline, WhileEncodingBuffersWaitForTheTickButABurstIsTakenAtOnce) {
    Call call;
    call.pipeline.start();
    const auto samples = call.block(AudioChannel::local, 0.3f);
    const auto feed = [&](int count) {
        for (int i = 0; i < count; ++i) {
            call.send(AudioChannel::local, samples, call.clock.uptime());
            call.fed[AudioChannel::local].push_back(samples);
            call.clock.advance(20ms);
        }
    };
    feed(3);
    // Nothing of theirs runs on the queue before the tick: every job
    // submitted so far has run, and the three still wait.
    call.pipeline.encodingQueue().runSync([] {});
    EXPECT_EQ(call.pipeline.backlog(), 3);
    call.pipeline.tick();
    EXPECT_EQ(call.pipeline.backlog(), 0);

    // A stalled timer never lets waiting buffers reach the overflow limit.
    feed(AudioPipeline::maxBacklog - 1);
    ASSERT_TRUE(test::spinUntil([&] { return call.pipeline.backlog() == 0; }));
    const auto events = call.finishAndCollect();

    EXPECT_TRUE(failuresOf(events).empty());
    QByteArray joined;
    for (const auto& segment : segmentsOf(events, AudioChannel::local))
        joined += segment.bytes();
    EXPECT_TRUE(joined == call.reference(AudioChannel::local)) << "a batch lost or reordered audio";
}

TEST(AudioPipeline, UncopyableBlockIsReportedEveryTime) {
    Call call;
    call.pipeline.start();
    const float sample = 0;
    for (int i = 0; i < 2; ++i)
        call.pipeline.receive(
            AudioInputBuffer{&sample, qsizetype(1) << 40, 48000, 2, call.clock.uptime()},
            AudioChannel::remote);
    EXPECT_EQ(call.pipeline.backlog(), 0);
    const auto events = call.finishAndCollect();
    const QString cannotCopy =
        QStringLiteral("Could not copy incoming audio — stop and save the call, then free memory.");
    EXPECT_EQ(failuresOf(events), (std::vector<QString>{cannotCopy, cannotCopy}));
}

TEST(AudioPipeline, EncodingFailureStopsEncodingButFinishStillFlushes) {
    Call call;
    call.pipeline.start();
    call.play(3.0, 0.3f, 0.3f);
    const std::vector<float> none(10);
    call.pipeline.receive(AudioInputBuffer{none.data(), 5, 48000, 0, call.clock.uptime()},
                          AudioChannel::remote);
    call.play(3.0, 0.3f, 0.3f, false); // discarded: the pipeline has failed
    const auto events = call.finishAndCollect();

    EXPECT_EQ(
        failuresOf(events),
        std::vector<QString>{"The audio device format cannot be resampled — select a supported "
                             "microphone/output device and restart the call."});
    EXPECT_EQ(meterAt(events, 3.1), -1); // the timer step does nothing once failed
    // Audio encoded before the failure still reaches the uploads. The remote
    // resampler was replaced by the failed one, so its held-back tail is gone.
    for (AudioChannel channel : allAudioChannels) {
        const auto segments = segmentsOf(events, channel);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_TRUE(segments[0].bytes() == call.reference(channel, channel == AudioChannel::local));
    }
}

TEST(AudioPipeline, FinishWithoutStartOnlyEndsTheStream) {
    Call call;
    call.play(0.5, 0.3f, 0.3f, false);
    const auto events = call.finishAndCollect();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(call.pipeline.events().isFinished());
    call.pipeline.start(); // too late: nothing starts
    call.play(0.5, 0.3f, 0.3f, false);
    call.pipeline.finish();
    EXPECT_EQ(call.pipeline.backlog(), 0);
}
