#include "async/clock.h"
#include "capture/audio/audio_server_error.h"
#include "capture/audio/pulse_context.h"
#include "capture/audio/pulse_record_stream.h"
#include "pulse_fixture.h"

#include <pulse/def.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace penlow {
namespace {

using namespace std::chrono_literals;
using test::dominantFrequency;

/// What one stream delivered: channel 0 of every frame, and its losses.
struct Recording {
    std::mutex mutex;
    std::vector<float> firstChannel;
    std::size_t frames = 0;
    std::atomic<int> lost{0};
    std::atomic<int> lostCode{0};
    std::atomic<int> restored{0};
    int channels = 1;

    PulseRecordStream::Handlers handlers() {
        return {[this](const float* samples, std::size_t count, PulseRecordStream::Format) {
                    std::lock_guard lock(mutex);
                    for (std::size_t i = 0; i < count; ++i)
                        firstChannel.push_back(samples[i * std::size_t(channels)]);
                    frames += count;
                },
                [this](int code) {
                    lostCode = code;
                    ++lost;
                },
                [this] {
                    ++restored;
                }};
    }
    std::size_t frameCount() {
        std::lock_guard lock(mutex);
        return frames;
    }
    /// Channel 0 of the frames from `from` on.
    std::vector<float> since(std::size_t from) {
        std::lock_guard lock(mutex);
        from = std::min(from, firstChannel.size());
        return {firstChannel.begin() + std::ptrdiff_t(from), firstChannel.end()};
    }
};

/// Waits until `condition` holds, for at most `limit` (an idle null sink can
/// take seconds to hand out its first data). Whether it held.
template <typename F> bool waitUntil(F condition, std::chrono::milliseconds limit = 8000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

/// Whether each 0.1 s of the last half second of `recording` is loud and the
/// tone is `frequency`.
bool hears(Recording& recording, double frequency) {
    const std::size_t frames = recording.frameCount();
    if (frames < 24000)
        return false;
    const auto tail = recording.since(frames - 24000);
    for (std::size_t i = 0; i < tail.size(); i += 4800) {
        if (test::rms({tail.begin() + std::ptrdiff_t(i), tail.begin() + std::ptrdiff_t(i + 4800)}) <
            0.1)
            return false;
    }
    return std::abs(test::medianFrequency(tail, 48000) - frequency) < 5;
}

class PulseRecordStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString reason = test::pulseUnavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        context.connect();
    }

    /// Starts a stream whose handlers feed `recording`.
    std::unique_ptr<PulseRecordStream> record(PulseRecordStream::Target target, const QString& name,
                                              Recording& recording) {
        // The channel count is only known after start; deliveries before
        // that are read with the device's count, which start() settles.
        recording.channels = target == PulseRecordStream::Target::defaultSource ? 1 : 2;
        auto stream =
            std::make_unique<PulseRecordStream>(context, target, name, clock, recording.handlers());
        stream->start();
        return stream;
    }

    /// Waits until the tone played to "speaker" is heard on its monitor. Until
    /// the player runs, the idle null sink may send nothing for seconds, and a
    /// timed recording would measure that instead of the stream. Whether it
    /// was heard.
    bool toneIsHeard() {
        Recording warmUp;
        auto stream = record(PulseRecordStream::Target::defaultSinkMonitor, "t-warm-up", warmUp);
        const bool heard = waitUntil([&] { return hears(warmUp, 440); });
        stream->stop();
        return heard;
    }

    SystemClock clock;
    PulseContext context{QStringLiteral("Corvane Penlow tests")};
};

TEST_F(PulseRecordStreamTest, RecordsTheDefaultOutputsMonitorAndTheDefaultInput) {
    test::TonePlayer call(QStringLiteral("speaker"), 440, 2);
    test::TonePlayer voice(QStringLiteral("mic_feed"), 880, 1);
    Recording remote, local;
    auto system = record(PulseRecordStream::Target::defaultSinkMonitor, "t-remote", remote);
    auto microphone = record(PulseRecordStream::Target::defaultSource, "t-local", local);

    EXPECT_EQ(system->format().rate, 48000);
    EXPECT_EQ(system->format().channels, 2);
    EXPECT_EQ(system->device(), QStringLiteral("speaker.monitor"));
    EXPECT_EQ(microphone->format().rate, 48000);
    EXPECT_EQ(microphone->format().channels, 1);
    EXPECT_EQ(microphone->device(), QStringLiteral("mic"));

    EXPECT_TRUE(waitUntil([&] { return hears(remote, 440); }));
    EXPECT_TRUE(waitUntil([&] { return hears(local, 880); }));
    system->stop();
    microphone->stop();
    const std::size_t stoppedAt = remote.frameCount();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(remote.frameCount(), stoppedAt) << "no audio may arrive after stop()";
}

test::RecordingSpan::Moment now() {
    return std::chrono::steady_clock::now();
}

/// Seconds of audio a stream delivered.
double seconds(Recording& recording) {
    return double(recording.frameCount()) / 48000;
}

// Audio the server has sent may wait in the connection for up to a tick
// before it is read: a stop takes it in, so a recording lacks only what the
// server had not yet sent (a block of its source, 20 ms here, more on a busy
// machine; the bound is the two AAC frames the other tests allow). It may
// also be longer by a block: the silence before the first block is measured
// to when that block arrived, not to when it was captured; a busy machine
// makes that block longer too (over 50 ms was seen under a load of 30), as in the
// restart below.
TEST_F(PulseRecordStreamTest, AStopKeepsEverythingTheServerSent) {
    test::TonePlayer call(QStringLiteral("speaker"), 440, 2);
    ASSERT_TRUE(toneIsHeard());
    for (const auto length : {500ms, 730ms, 1090ms}) {
        SCOPED_TRACE(length.count());
        Recording remote;
        test::RecordingSpan span;
        span.starting = now();
        auto system = record(PulseRecordStream::Target::defaultSinkMonitor, "t-stop", remote);
        span.started = now();
        std::this_thread::sleep_for(length);
        span.stopping = now();
        system->stop();
        span.stopped = now();
        EXPECT_TRUE(test::recordedWithin(seconds(remote), span, 0.128, 0.064));
    }
}

// Neither what was gathered nor what still waited in the connection when the
// timeline restarted is handed on as if it came later (up to a tick each);
// the block the server had not yet made then is all that may come on top,
// which a busy machine makes longer than the 20 ms it is here.
TEST_F(PulseRecordStreamTest, ARestartedTimelineHoldsOnlyWhatCameAfter) {
    test::TonePlayer call(QStringLiteral("speaker"), 440, 2);
    for (const auto before : {230ms, 270ms, 330ms}) {
        SCOPED_TRACE(before.count());
        Recording remote;
        auto system = record(PulseRecordStream::Target::defaultSinkMonitor, "t-restart", remote);
        ASSERT_TRUE(waitUntil([&] { return remote.frameCount() > 0; }));
        std::this_thread::sleep_for(before);
        test::RecordingSpan span;
        span.starting = now();
        system->restartTimeline();
        span.started = now();
        const std::size_t earlier = remote.frameCount();
        std::this_thread::sleep_for(400ms);
        span.stopping = now();
        system->stop();
        span.stopped = now();
        const double recorded = double(remote.frameCount() - earlier) / 48000;
        EXPECT_TRUE(test::recordedWithin(recorded, span, 0.128, 0.064));
    }
}

TEST_F(PulseRecordStreamTest, RefusesAMonitorAsTheDefaultInput) {
    test::DefaultDevicesGuard restore;
    test::runTool("pactl", {"set-default-source", "speaker.monitor"});
    Recording local;
    try {
        record(PulseRecordStream::Target::defaultSource, "t-local", local);
        FAIL() << "a monitor was accepted as the microphone";
    } catch (const AudioServerError& error) {
        EXPECT_EQ(error.stage(), AudioServerError::Stage::monitorSource);
    }
    EXPECT_EQ(local.frameCount(), 0u);
}

TEST_F(PulseRecordStreamTest, AMissingServerFailsAtOnce) {
    PulseContext nowhere(QStringLiteral("Corvane Penlow tests"),
                         QStringLiteral("unix:/nonexistent/penlow/native"));
    try {
        nowhere.connect();
        FAIL() << "connected to no server";
    } catch (const AudioServerError& error) {
        EXPECT_EQ(error.stage(), AudioServerError::Stage::connecting);
        EXPECT_EQ(error.code(), PA_ERR_CONNECTIONREFUSED);
        EXPECT_TRUE(error.localizedDescription().contains(
            QStringLiteral("(audio server %1)").arg(PA_ERR_CONNECTIONREFUSED)));
    }
}

TEST_F(PulseRecordStreamTest, FollowsANewDefaultOutputWithoutAGapInTheTimeline) {
    test::DefaultDevicesGuard restore;
    test::ExtraSink headset(QStringLiteral("penlow_headset"));
    auto call = std::make_unique<test::TonePlayer>(QStringLiteral("speaker"), 440, 2);
    test::TonePlayer headsetCall(QStringLiteral("penlow_headset"), 660, 2);
    Recording remote;
    test::RecordingSpan span;
    span.starting = now();
    auto system = record(PulseRecordStream::Target::defaultSinkMonitor, "t-follow", remote);
    span.started = now();
    ASSERT_TRUE(waitUntil([&] { return hears(remote, 440); }));

    // The server moves the players to the new default output as well; only
    // the headset's own tone is left when the 440 Hz player ends.
    call.reset();
    test::runTool("pactl", {"set-default-sink", "penlow_headset"});
    EXPECT_TRUE(waitUntil([&] { return hears(remote, 660); }));
    EXPECT_EQ(system->device(), QStringLiteral("penlow_headset.monitor"));
    span.stopping = now();
    system->stop();
    span.stopped = now();

    EXPECT_EQ(remote.lost, 0) << "a change of device is not a failure";
    // Within two AAC frames (64 ms each) of the time the stream ran.
    EXPECT_TRUE(test::recordedWithin(seconds(remote), span, 0.128, 0.128));
}

TEST_F(PulseRecordStreamTest, AKilledStreamIsReportedOnceAndComesBack) {
    test::TonePlayer call(QStringLiteral("speaker"), 440, 2);
    Recording remote;
    test::RecordingSpan span;
    span.starting = now();
    auto system = record(PulseRecordStream::Target::defaultSinkMonitor, "t-killed", remote);
    span.started = now();
    ASSERT_TRUE(waitUntil([&] { return hears(remote, 440); }));
    const int index = test::sourceOutputIndex("t-killed");
    ASSERT_GE(index, 0);
    test::killSourceOutput(index);
    EXPECT_TRUE(waitUntil([&] { return remote.restored == 1; }));
    const std::size_t restoredAt = remote.frameCount();
    EXPECT_TRUE(
        waitUntil([&] { return remote.frameCount() > restoredAt + 24000 && hears(remote, 440); }));
    span.stopping = now();
    system->stop();
    span.stopped = now();

    EXPECT_EQ(remote.lost, 1);
    EXPECT_EQ(remote.lostCode, PA_ERR_KILLED);
    EXPECT_EQ(remote.restored, 1);
    EXPECT_TRUE(test::recordedWithin(seconds(remote), span, 0.128, 0.128));
}

} // namespace
} // namespace penlow
