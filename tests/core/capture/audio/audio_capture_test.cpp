#include "async/clock.h"
#include "base/audio_capture_error.h"
#include "capture/audio/audio_capture.h"
#include "pulse_fixture.h"

#include "support/coroutine_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace penlow {
namespace {

using namespace std::chrono_literals;

/// Everything a capture yielded, read to the end of its stream.
struct Yield {
    QByteArray local;
    QByteArray remote;
    QStringList failures;
    int segments = 0;
};

/// Adds `event` to `yield`; whether it was a failure.
bool add(Yield& yield, const CaptureEvent& event) {
    if (const AudioSegment* segment = event.asSegment()) {
        ++yield.segments;
        (segment->channel() == AudioChannel::local ? yield.local : yield.remote) +=
            segment->bytes();
    } else if (const QString* failure = event.asFailure()) {
        yield.failures << *failure;
        return true;
    }
    return false;
}

/// `yield` and everything else the capture yields, to the end of its stream.
QCoro::Task<Yield> readAll(EventChannel<CaptureEvent> events, Yield yield = {}) {
    while (auto event = co_await events.next())
        add(yield, *event);
    co_return yield;
}

/// What the capture yields up to its first failure, which a test waits for
/// during the call: a loaded machine may take seconds to report a loss.
QCoro::Task<Yield> readUntilFailure(EventChannel<CaptureEvent> events) {
    Yield yield;
    while (auto event = co_await events.next()) {
        if (add(yield, *event))
            break;
    }
    co_return yield;
}

/// Seconds of audio in an ADTS stream, less the encoder's 1024-sample priming.
double seconds(const std::vector<float>& decoded) {
    return (double(decoded.size()) - 1024) / 16000;
}

/// `length` seconds of decoded 16 kHz audio that end 0.2 s before its end
/// (the encoder's padding and the last, partly filled frames).
std::vector<float> tail(const std::vector<float>& decoded, double length) {
    const auto end = decoded.size() - std::min(decoded.size(), std::size_t(0.2 * 16000));
    const auto count = std::min(end, std::size_t(length * 16000));
    return {decoded.begin() + std::ptrdiff_t(end - count), decoded.begin() + std::ptrdiff_t(end)};
}

class AudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString reason = test::pulseUnavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
    }

    /// Prepares, waits until the (possibly idle) sinks hand out data, begins,
    /// runs `during` for the call, stops; when the call began and stopped.
    template <typename F> test::RecordingSpan call(AudioCapture& capture, F during) {
        test::run(capture.prepare());
        std::this_thread::sleep_for(2s);
        test::RecordingSpan span;
        span.starting = std::chrono::steady_clock::now();
        capture.begin();
        span.started = std::chrono::steady_clock::now();
        during();
        span.stopping = std::chrono::steady_clock::now();
        capture.stop();
        span.stopped = std::chrono::steady_clock::now();
        return span;
    }

    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
};

TEST_F(AudioCaptureTest, TheMicrophoneFeedsLocalAndEverythingPlayedFeedsRemote) {
    test::TonePlayer call(QStringLiteral("speaker"), 440, 2);
    test::TonePlayer voice(QStringLiteral("mic_feed"), 880, 1);
    AudioCapture capture(clock);
    const auto span = this->call(capture, [] { std::this_thread::sleep_for(3s); });
    const Yield yield = test::run(readAll(capture.events()));

    EXPECT_TRUE(yield.failures.isEmpty()) << yield.failures.join('\n').toStdString();
    const auto local = test::decodeAdts(yield.local);
    const auto remote = test::decodeAdts(yield.remote);
    // By the median: a player that a busy machine starves leaves a gap in
    // the tone it plays, which no window of it may decide.
    EXPECT_NEAR(test::medianFrequency(tail(local, 1.5), 16000), 880, 5)
        << test::frequencyProfile(local, 16000);
    EXPECT_NEAR(test::medianFrequency(tail(remote, 1.5), 16000), 440, 5)
        << test::frequencyProfile(remote, 16000);
    EXPECT_TRUE(test::recordedWithin(seconds(local), span, 0.128, 0.128));
    EXPECT_TRUE(test::recordedWithin(seconds(remote), span, 0.128, 0.128));
}

TEST_F(AudioCaptureTest, AMonitorAsTheDefaultInputIsNotAMicrophone) {
    test::DefaultDevicesGuard restore;
    test::runTool("pactl", {"set-default-source", "speaker.monitor"});
    AudioCapture capture(clock);
    try {
        test::run(capture.prepare());
        ADD_FAILURE() << "the speakers' monitor was taken as the microphone";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(),
                  "No microphone input is available — select a microphone in your sound "
                  "settings and retry.");
    }
    capture.stop();
    const Yield yield = test::run(readAll(capture.events()));
    EXPECT_EQ(yield.segments, 0);
}

TEST_F(AudioCaptureTest, AMissingSoundServerSaysSoAtOnce) {
    AudioCapture capture(clock, QStringLiteral("unix:/nonexistent/penlow/native"));
    try {
        test::run(capture.prepare());
        ADD_FAILURE() << "prepared without a sound server";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(), "No sound server is running — start your sound system "
                                   "(PipeWire or PulseAudio), then retry.");
    }
    capture.stop();
    EXPECT_EQ(test::run(readAll(capture.events())).segments, 0);
}

TEST_F(AudioCaptureTest, ReleasedInAnyStateWithoutAStopItLeavesTheServerCleanly) {
    test::TonePlayer call(QStringLiteral("speaker"), 440, 2);
    test::TonePlayer voice(QStringLiteral("mic_feed"), 880, 1);
    // Each round lets go of a capture at another moment of its life: while it
    // prepares, prepared with audio flowing (part of a read gathered, the
    // server's thread delivering), and begun. The pauses only spread the
    // moments over the 0.1 s in which a read is gathered; nothing is timed.
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        auto capture = std::make_unique<AudioCapture>(clock);
        if (round % 3 == 0) {
            auto preparing = capture->prepare();
            capture.reset();
            EXPECT_THROW(test::run(std::move(preparing)), CancellationError);
        } else {
            test::run(capture->prepare());
            if (round % 3 == 2)
                capture->begin();
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 13 % 110));
            capture.reset();
        }
        // The server drops the streams once it has read the goodbye.
        EXPECT_TRUE(test::spinUntil([] {
            return test::sourceOutputIndex("Corvane Penlow microphone") == -1 &&
                   test::sourceOutputIndex("Corvane Penlow call audio") == -1;
        }));
    }
}

TEST_F(AudioCaptureTest, ASoundServerThatRefusesThisProgramIsTheMicrophonePermission) {
    test::PrivateServer server(test::PrivateServer::Setup::refusingClients);
    ASSERT_TRUE(server.start());
    AudioCapture capture(clock, server.address());
    try {
        test::run(capture.prepare());
        ADD_FAILURE() << "prepared on a server that refuses this program";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureError::Kind::microphonePermissionDenied);
    }
    capture.stop();
    EXPECT_EQ(test::run(readAll(capture.events())).segments, 0);
}

TEST_F(AudioCaptureTest, ASystemAudioThatCannotStartStopsTheMicrophoneItStarted) {
    // A microphone, and nothing to play on: the system audio has no output
    // to listen to once the microphone already records.
    test::PrivateServer server(test::PrivateServer::Setup::microphoneOnly);
    ASSERT_TRUE(server.start());
    AudioCapture capture(clock, server.address());
    try {
        test::run(capture.prepare());
        ADD_FAILURE() << "prepared without an output to capture";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureError::Kind::systemAudioStartFailed);
        EXPECT_EQ(error.detail(), "The system audio tap has no PCM format — select an output "
                                  "device in your sound settings, then retry.");
        // The capture is neither stopped nor released yet: only the failed
        // start can have ended its microphone (the server drops it once it
        // has read the goodbye).
        EXPECT_TRUE(test::spinUntil([&] {
            return test::sourceOutputIndex("Corvane Penlow microphone", server.address()) == -1;
        }));
    }
    // It was stopped: its events end without another stop.
    EXPECT_EQ(test::run(readAll(capture.events())).segments, 0);
}

TEST_F(AudioCaptureTest, ANewDefaultOutputKeepsTheRemoteTimelineAndIsHeard) {
    test::DefaultDevicesGuard restore;
    test::ExtraSink headset(QStringLiteral("penlow_headset"));
    auto call = std::make_unique<test::TonePlayer>(QStringLiteral("speaker"), 440, 2);
    test::TonePlayer headsetCall(QStringLiteral("penlow_headset"), 660, 2);
    test::TonePlayer voice(QStringLiteral("mic_feed"), 880, 1);
    AudioCapture capture(clock);
    const auto span = this->call(capture, [&call] {
        std::this_thread::sleep_for(1500ms);
        // The server moves the players to the new default output too: only
        // the headset's own tone is left there once the 440 Hz player ends.
        call.reset();
        test::runTool("pactl", {"set-default-sink", "penlow_headset"});
        std::this_thread::sleep_for(3s);
    });
    const Yield yield = test::run(readAll(capture.events()));

    EXPECT_TRUE(yield.failures.isEmpty()) << yield.failures.join('\n').toStdString();
    const auto remote = test::decodeAdts(yield.remote);
    EXPECT_TRUE(test::recordedWithin(seconds(remote), span, 0.128, 0.128));
    EXPECT_NEAR(test::medianFrequency(tail(remote, 1.0), 16000), 660, 5)
        << test::frequencyProfile(remote, 16000);
}

TEST_F(AudioCaptureTest, AKilledStreamIsOneFailureAndTheAudioIsKept) {
    test::TonePlayer call(QStringLiteral("speaker"), 440, 2);
    test::TonePlayer voice(QStringLiteral("mic_feed"), 880, 1);
    AudioCapture capture(clock);
    const auto span = this->call(capture, [] {
        std::this_thread::sleep_for(1s);
        const int index = test::sourceOutputIndex("Corvane Penlow call audio");
        EXPECT_GE(index, 0);
        test::killSourceOutput(index);
        std::this_thread::sleep_for(2s);
    });
    const Yield yield = test::run(readAll(capture.events()));

    ASSERT_EQ(yield.failures.size(), 1);
    EXPECT_EQ(yield.failures.front(),
              "Capturing system audio failed (audio server 12) — check the selected audio "
              "device and permissions, then start a new call.");
    const auto remote = test::decodeAdts(yield.remote);
    EXPECT_TRUE(test::recordedWithin(seconds(remote), span, 0.128, 0.128));
    EXPECT_NEAR(test::medianFrequency(tail(remote, 0.5), 16000), 440, 5)
        << test::frequencyProfile(remote, 16000);
}

TEST_F(AudioCaptureTest, AServerThatDiesMidCallIsOneFailureAndTheCallGoesOnWhenItIsBack) {
    test::PrivateServer server;
    ASSERT_TRUE(server.start());
    auto voice = std::make_unique<test::TonePlayer>("mic_feed", 880, 1, server.address());
    AudioCapture capture(clock, server.address());
    const auto span = this->call(capture, [&] {
        std::this_thread::sleep_for(1s);
        server.kill();
        voice.reset();
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(server.start());
        voice = std::make_unique<test::TonePlayer>("mic_feed", 880, 1, server.address());
        std::this_thread::sleep_for(3s);
    });
    const Yield yield = test::run(readAll(capture.events()));

    ASSERT_EQ(yield.failures.size(), 1) << yield.failures.join('\n').toStdString();
    EXPECT_TRUE(yield.failures.front().endsWith(
        "— check the selected audio device and permissions, then start a new call."));
    // The microphone was kept before the loss, and is heard again after it,
    // on one timeline.
    const auto local = test::decodeAdts(yield.local);
    EXPECT_TRUE(test::recordedWithin(seconds(local), span, 0.128, 0.128))
        << test::frequencyProfile(local, 16000);
    EXPECT_NEAR(test::medianFrequency(tail(local, 1.0), 16000), 880, 5);
    EXPECT_NEAR(test::medianFrequency({local.begin() + 1600, local.begin() + 16000}, 16000), 880,
                5);
}

TEST_F(AudioCaptureTest, AMicrophoneThatGoesAwayIsNeverReplacedByTheSpeakers) {
    test::PrivateServer server;
    ASSERT_TRUE(server.start());
    const QString address = "--server=" + server.address();
    test::TonePlayer call("speaker", 440, 2, server.address());
    AudioCapture capture(clock, server.address());
    Yield untilLoss;
    const auto span = this->call(capture, [&] {
        std::this_thread::sleep_for(1s);
        // Unplugged: the server moves the stream to another source, and
        // with no other input that is a monitor.
        const QString module = test::runTool("pactl", {address, "list", "short", "modules"})
                                   .split('\n')
                                   .filter("module-remap-source")
                                   .value(0)
                                   .section('\t', 0, 0);
        test::runTool("pactl", {address, "unload-module", module});
        untilLoss = test::run(readUntilFailure(capture.events()));
        // What the moved stream records from now on must not reach the call.
        std::this_thread::sleep_for(1s);
    });
    const Yield yield = test::run(readAll(capture.events(), untilLoss));

    ASSERT_EQ(yield.failures.size(), 1) << yield.failures.join('\n').toStdString();
    EXPECT_TRUE(yield.failures.front().startsWith("Capturing the microphone failed (audio server"));
    const auto local = test::decodeAdts(yield.local);
    EXPECT_LT(seconds(local), span.inner());
    // Whatever the microphone channel holds after the loss, it is not the call.
    const auto after = tail(local, 0.5);
    EXPECT_LT(test::rms(after), 0.01) << test::frequencyProfile(local, 16000);
}

} // namespace
} // namespace penlow
