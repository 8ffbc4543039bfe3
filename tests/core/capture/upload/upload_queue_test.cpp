/*
 * Tests UploadQueue, which takes audio segments for the two channels and pushes them through a
 * SegmentUploader to the fake meet and storage services, timing its waits on a manual clock. Each
 * test builds a queue with makeQueue, scripts faults on the fake server or storage, enqueues
 * segments, then drives the clock or flushes. It checks the status() counters and, through
 * expectLossless, that the server holds each queued segment once, in sequence order, with its
 * bytes. A sign-in failure only reaches the queue's callback, so tests call resumeAfterSignIn and
 * retryPending themselves. A parameterised suite repeats one run under six fault scenarios.
 */
#include "async/task_handle.h"
#include "capture/upload/upload_queue.h"
#include "server/http_failure.h"
#include "upload_fixture.h"

#include <gtest/gtest.h>

namespace penlow {
namespace {

using fake::FakeResponse;
using test::UploadFixture;

// Shared fixture: the fake services, the queued segments per channel and the sign-in failures the
// queue reported.
class UploadQueueTest : public ::testing::Test {
protected:
    // The sign-in callback only records the status code and returns at once, so the queue stays
    // paused until a test resumes it.
    std::shared_ptr<UploadQueue> makeQueue() {
        return UploadQueue::create(f.uploader(), f.clock,
                                   [this](HTTPFailure failure) -> QCoro::Task<void> {
                                       signInFailures.push_back(failure.status());
                                       co_return;
                                   });
    }
    /// Enqueues `count` segments per channel, alternating channels, and keeps
    /// what was queued so the server side can be checked against it.
    void enqueueBoth(UploadQueue& queue, int count) {
        // next[channel] carries sequences across calls, so a second call continues after the
        // first; with count 2 the order is local 0, remote 0, local 1, remote 1, sized 200, 200,
        // 201, 201 bytes.
        for (int i = 0; i < count; ++i)
            for (const AudioChannel channel : allAudioChannels) {
                AudioSegment segment = UploadFixture::segment(channel, next[channel]++, 200 + i);
                queued[channel].push_back(segment);
                queue.enqueue(segment);
            }
    }
    /// Flushes to the end, moving the queue's clock whenever it waits.
    void flushAll(UploadQueue& queue) {
        // The task's lambda holds its own shared pointer, so the queue stays alive for the whole
        // flush task.
        auto shared = queue.shared_from_this();
        TaskHandle<void> flush([shared](CancellationToken) { return shared->flush(); });
        // drive advances the manual clock each time the flush sleeps, so back-off waits end at
        // once; test::run then rethrows any failure the finished flush holds.
        ASSERT_TRUE(f.drive([&] { return flush.isFinished(); }));
        test::run(flush.value());
    }
    /// Every queued segment reached the server exactly once, in sequence
    /// order, and each channel's bytes are the bytes that were queued.
    void expectLossless() {
        for (const AudioChannel channel : allAudioChannels) {
            SCOPED_TRACE(rawValue(channel).toStdString());
            // Completions are looked up by the channel's raw value, the name the recording service
            // files them under.
            const auto done = f.recordings.completions(rawValue(channel).toStdString());
            ASSERT_EQ(done.size(), queued[channel].size());
            std::string expected;
            for (std::size_t i = 0; i < done.size(); ++i) {
                // The service keeps chunk UUIDs upper-case and without braces, so the queued UUID
                // is shaped the same way before comparing.
                EXPECT_EQ(done[i].chunkUUID, queued[channel][i]
                                                 .chunkUUID()
                                                 .toString(QUuid::WithoutBraces)
                                                 .toUpper()
                                                 .toStdString());
                expected += queued[channel][i].bytes().toStdString();
            }
            // Concatenating the queued bytes in order and matching the stored bytes catches any
            // reordering, gap or duplicate.
            EXPECT_EQ(f.recordings.bytes(rawValue(channel).toStdString()), expected);
        }
    }

    UploadFixture f;
    // One entry per sign-in failure, holding its HTTP status.
    std::vector<int> signInFailures;
    // Segments in the order they were enqueued, per channel, compared against the server by
    // expectLossless.
    std::map<AudioChannel, std::vector<AudioSegment>> queued;
    // Next sequence number per channel; a missing key starts at 0 through map::operator[].
    std::map<AudioChannel, qint64> next;
};

TEST_F(UploadQueueTest, uploadsEachChannelInOrderOneAtATime) {
    auto queue = makeQueue();
    // The first PUT is held at this gate and then answers 503, so the first segment fails once.
    auto gate = std::make_shared<fake::Gate>();
    f.recordings.scriptPut(FakeResponse::error(503, "held", "held").heldBy(gate));
    for (int i = 0; i < 3; ++i) {
        queued[AudioChannel::local].push_back(UploadFixture::segment(AudioChannel::local, i));
        queue->enqueue(queued[AudioChannel::local].back());
    }
    // Waits until the fake storage holds exactly one request at the gate.
    ASSERT_TRUE(test::spinUntil([&] { return gate->waiting() == 1; }));
    // UploadStatus reads as local uploaded, remote uploaded, pending, error: all three segments
    // still pending here.
    EXPECT_EQ(queue->status(), (UploadStatus{0, 0, 3, std::nullopt}));
    // One upload in flight for the channel: nothing else reached the storage.
    EXPECT_EQ(f.count("PUT "), 1);
    gate->release();
    flushAll(*queue);
    EXPECT_EQ(queue->status(), (UploadStatus{3, 0, 0, std::nullopt}));
    expectLossless();

    // Each segment's three requests come before the next segment's first.
    std::vector<std::string> steps;
    // Each server log line starts with its method and a space; the path adds p for presign, c for
    // completion, s for the storage PUT.
    for (const auto& line : f.server.lines())
        steps.push_back(line.substr(0, line.find(' ')) +
                        (line.find("presign") != std::string::npos    ? "p"
                         : line.find("complete") != std::string::npos ? "c"
                                                                      : "s"));
    // The first segment's PUT hits the held 503, so it presigns and PUTs again before its
    // completion: POSTp PUTs POSTp PUTs POSTc; the other two segments then go clean.
    EXPECT_EQ(steps, (std::vector<std::string>{"POSTp", "PUTs", "POSTp", "PUTs", "POSTc", "POSTp",
                                               "PUTs", "POSTc", "POSTp", "PUTs", "POSTc"}));
}

TEST_F(UploadQueueTest, aFailingChannelBacksOffTwoFourSecondsAndSaysWhenItRetries) {
    auto queue = makeQueue();
    // Six failures cover two rounds of three presign tries each: a first try and retries after 0.4
    // s and 0.8 s.
    for (int i = 0; i < 6; ++i)
        f.server.script("POST", f.presignPath(), FakeResponse::error(500, "down", "Down."));
    queued[AudioChannel::local].push_back(UploadFixture::segment(AudioChannel::local, 0));
    queue->enqueue(queued[AudioChannel::local].back());

    std::vector<double> waits;
    // Records the earliest pending sleep and advances the clock by exactly that much, releasing
    // it.
    auto waitNext = [&] {
        ASSERT_TRUE(test::spinUntil([&] { return f.clock->sleeperCount() > 0; }));
        const auto sleep = f.clock->pendingSleeps().front();
        waits.push_back(toSeconds(sleep));
        f.clock->advance(sleep);
    };
    for (int i = 0; i < 5; ++i)
        waitNext(); // 0.4, 0.8, back-off 2, 0.4, 0.8
    // The second failed round ends in a back-off, which doubles to 4 s after the first 2 s.
    ASSERT_TRUE(test::spinUntil(
        [&] { return queue->status().error.has_value() && f.clock->sleeperCount() == 1; }));
    EXPECT_EQ(waits, (std::vector<double>{0.4, 0.8, 2.0, 0.4, 0.8}));
    EXPECT_EQ(toSeconds(f.clock->pendingSleeps().front()), 4.0);

    // A segment enqueued during the back-off waits behind the failing one.
    queued[AudioChannel::local].push_back(UploadFixture::segment(AudioChannel::local, 1));
    queue->enqueue(queued[AudioChannel::local].back());
    // Moving only part of the 4 s back-off keeps the channel paused: both segments pending, no PUT
    // made.
    f.clock->advance(seconds(0.8));
    EXPECT_EQ(queue->status().error, QString("Uploads paused — retrying in 4s"));
    EXPECT_EQ(queue->status().pending, 2);
    EXPECT_EQ(f.count("PUT "), 0);

    // 0.8 s plus 3.2 s completes the back-off; the scripted failures are used up, so both segments
    // go through.
    f.clock->advance(seconds(3.2));
    ASSERT_TRUE(test::spinUntil([&] { return queue->status().local == 2; }));
    EXPECT_EQ(queue->status().error, QString("Uploads resumed"));
    // The "Uploads resumed" note is cleared once the clock moves on past it.
    f.clock->advance(seconds(5.0));
    EXPECT_EQ(queue->status().error, std::nullopt);
    expectLossless();
}

TEST_F(UploadQueueTest, theMemoryBoundRefusesOneByteMoreButKeepsTheSegment) {
    auto queue = makeQueue();
    // Pausing first keeps the queue from sending, so the buffer cannot drain between the two
    // enqueues.
    queue->pauseForSignIn(HTTPFailure(401, "", "/p"));
    queue->enqueue(AudioSegment(AudioChannel::local, 0, QUuid::createUuid(),
                                QByteArray(UploadQueue::bufferLimit, 'a')));
    // The first segment fills bufferLimit exactly, so even a one-byte segment takes it over the
    // limit.
    try {
        queue->enqueue(
            AudioSegment(AudioChannel::remote, 0, QUuid::createUuid(), QByteArray(1, 'b')));
        ADD_FAILURE() << "no buffer error";
    } catch (const PenlowError& error) {
        EXPECT_TRUE(
            error.message().startsWith("Audio uploads have filled the 64 MB memory buffer"));
    }
    // The refused segment is still counted as pending, as the test's name says it is kept.
    EXPECT_EQ(queue->status().pending, 2);
}

TEST_F(UploadQueueTest, aSignInFailurePausesBothChannelsUntilResumed) {
    auto queue = makeQueue();
    // Only the first presign answers 401; every later one succeeds, once the queue is resumed.
    f.server.script("POST", f.presignPath(),
                    FakeResponse::error(401, "session_expired", "Expired."));
    enqueueBoth(*queue, 2);
    ASSERT_TRUE(test::spinUntil([&] { return signInFailures.size() == 1; }));
    // Gives other requests up to 300 ms to reach the server, but the trailing true means this step
    // never fails the test.
    ASSERT_TRUE(test::spinUntil([&] { return f.server.requestCount() >= 3; },
                                std::chrono::milliseconds(300)) ||
                true);

    // Returns the HTTP status a failed flush throws, or 0 when the flush succeeds.
    auto flushAttempt = [&] {
        try {
            test::run(queue->flush());
            return 0;
        } catch (const HTTPFailure& failure) {
            return failure.status();
        }
    };
    // A flush while paused throws the 401, and the callback was not called a second time.
    EXPECT_EQ(flushAttempt(), 401);
    EXPECT_EQ(signInFailures, std::vector<int>{401});
    EXPECT_GT(queue->status().pending, 0);

    // The queue is resumed, then its pending segments are retried, before the final flush.
    test::run(queue->resumeAfterSignIn());
    queue->retryPending();
    flushAll(*queue);
    EXPECT_EQ(queue->status(), (UploadStatus{2, 2, 0, std::nullopt}));
    expectLossless();
}

TEST_F(UploadQueueTest, flushRetriesAtOnceAndReportsWhatIsLeft) {
    auto queue = makeQueue();
    for (int i = 0; i < 3; ++i)
        f.server.script("POST", f.presignPath(), FakeResponse::error(503, "busy", "Busy."));
    queued[AudioChannel::remote].push_back(UploadFixture::segment(AudioChannel::remote, 0));
    queue->enqueue(queued[AudioChannel::remote].back());
    // Three 503s use up one round of presign tries, leaving a single 2 s back-off sleep and an
    // error in the status.
    ASSERT_TRUE(f.drive([&] {
        return queue->status().error.has_value() && f.clock->sleeperCount() == 1 &&
               toSeconds(f.clock->pendingSleeps().front()) == 2.0;
    }));
    // The flush does not wait for the 2 s timer.
    flushAll(*queue);
    EXPECT_EQ(queue->status().remote, 1);
    expectLossless();

    // Everything failing through the flush: it says so and names the failure.
    for (int i = 0; i < 6; ++i)
        f.server.script("POST", f.presignPath(), FakeResponse::error(503, "busy", "Busy."));
    // Six 503s: the first three lead to the 2 s back-off, the other three are met by the flush's
    // own retry, so it fails.
    queue->enqueue(UploadFixture::segment(AudioChannel::local, 0));
    ASSERT_TRUE(f.drive([&] {
        return f.clock->sleeperCount() == 1 && toSeconds(f.clock->pendingSleeps().front()) == 2.0;
    }));
    // The flush task gets its own copy of the shared pointer.
    auto shared = queue;
    TaskHandle<void> flush([shared](CancellationToken) { return shared->flush(); });
    ASSERT_TRUE(f.drive([&] { return flush.isFinished(); }));
    try {
        test::run(flush.value());
        ADD_FAILURE() << "flush passed";
    } catch (const PenlowError& error) {
        // The message ends with the line HTTPFailure gives for an unavailable server, which the
        // 503s match.
        EXPECT_EQ(
            error.message(),
            QString("Some audio has not uploaded — keep this app open, restore the connection "
                    "and use Stop & write notes again. ") +
                HTTPFailure::serverUnavailableLine);
    }

    // After cancel, flush returns without error but enqueue throws CancellationError.
    queue->cancel();
    EXPECT_NO_THROW(test::run(queue->flush()));
    EXPECT_THROW(queue->enqueue(UploadFixture::segment(AudioChannel::local, 1)), CancellationError);
}

// The storage takes the PUT but holds it at the gate, so only the HTTP time-out can end it.
TEST_F(UploadQueueTest, aStorageThatNeverAnswersTimesOutAndTheSegmentIsRetried) {
    auto queue = makeQueue();
    auto gate = std::make_shared<fake::Gate>();
    f.recordings.scriptPut(FakeResponse::empty(200).heldBy(gate));
    enqueueBoth(*queue, 2);
    ASSERT_TRUE(test::spinUntil([&] { return gate->waiting() == 1; }));
    // Sixty seconds without progress end the PUT as timed out.
    f.httpClock->advance(std::chrono::seconds(61));
    // The HTTP time-out reads httpClock, not the queue's clock, so the flush's clock moves leave
    // it alone; the timed-out segment is retried inside the flush.
    flushAll(*queue);
    // Releasing the gate afterwards lets the held fake request finish.
    gate->release();
    EXPECT_EQ(queue->status().pending, 0);
    expectLossless();
}

// The heart of the upload road: whatever the network and the services do,
// every segment reaches the server once, in order, byte for byte.
struct FaultScenario {
    // Becomes the test name's suffix.
    const char* name;
    // Scripts faults on the fixture before any segment is enqueued.
    std::function<void(UploadFixture&)> inject;
};

class UploadQueueFaultTest : public UploadQueueTest,
                             public ::testing::WithParamInterface<FaultScenario> {};

// Runs three segments per channel through the injected faults, then one more per channel after any
// sign-in resume, and expects all four per channel to land.
TEST_P(UploadQueueFaultTest, losesNothing) {
    auto queue = makeQueue();
    GetParam().inject(f);
    enqueueBoth(*queue, 3);
    // A sign-in failure also ends the drive, since a paused queue never drains by itself.
    ASSERT_TRUE(f.drive([&] { return queue->status().pending == 0 || !signInFailures.empty(); }));
    if (!signInFailures.empty()) {
        test::run(queue->resumeAfterSignIn());
        queue->retryPending();
    }
    // Sequence 3 per channel, enqueued after the faults, must still follow the first three in
    // order.
    enqueueBoth(*queue, 1);
    flushAll(*queue);
    const UploadStatus status = queue->status();
    EXPECT_EQ(status.local, 4);
    EXPECT_EQ(status.remote, 4);
    EXPECT_EQ(status.pending, 0);
    // A back-off can leave its "Uploads resumed" note behind; no other message is allowed.
    if (status.error) {
        EXPECT_EQ(*status.error, QString("Uploads resumed"));
    }
    expectLossless();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UploadQueueFaultTest,
    ::testing::Values(
        FaultScenario{"bursts_of_500_and_503",
                      [](UploadFixture& f) {
                          // Five presign failures alternating 500 and 503, starting with 500, then
                          // four storage 503 answers.
                          for (int i = 0; i < 5; ++i)
                              f.server.script(
                                  "POST", f.presignPath(),
                                  FakeResponse::error(i % 2 ? 503 : 500, "down", "Down."));
                          for (int i = 0; i < 4; ++i)
                              f.recordings.scriptPut(
                                  FakeResponse::text(503, "<Error><Code>SlowDown</Code></Error>"));
                      }},
        FaultScenario{"429_on_completion",
                      [](UploadFixture& f) {
                          // Four 429 answers on the completion call.
                          for (int i = 0; i < 4; ++i)
                              f.server.script("POST", f.completePath(),
                                              FakeResponse::error(429, "slow_down", "Slow down."));
                      }},
        FaultScenario{"dropped_connections",
                      [](UploadFixture& f) {
                          // One dropped presign, one PUT cut off mid body and one dropped
                          // completion.
                          f.server.script("POST", f.presignPath(), FakeResponse::dropped());
                          f.recordings.scriptPut(
                              FakeResponse::dropped(FakeResponse::Fault::dropMidBody));
                          f.server.script("POST", f.completePath(), FakeResponse::dropped());
                      }},
        FaultScenario{"completion_answers_lost",
                      [](UploadFixture& f) {
                          // The next three completion answers are lost, so the queue retries them,
                          // and expectLossless still requires one completion per segment.
                          f.recordings.loseCompletionAnswers(3);
                      }},
        FaultScenario{"storage_403",
                      [](UploadFixture& f) {
                          // Three storage PUTs are refused with 403.
                          for (int i = 0; i < 3; ++i)
                              f.recordings.scriptPut(FakeResponse::text(
                                  403, "<Error><Code>AccessDenied</Code></Error>"));
                      }},
        FaultScenario{"presign_401_mid_call",
                      [](UploadFixture& f) {
                          // One presign answers 200 with an empty JSON object, the next one 401.
                          f.server.script("POST", f.presignPath(),
                                          FakeResponse::json(200, nlohmann::json::object()));
                          f.server.script("POST", f.presignPath(),
                                          FakeResponse::error(401, "session_expired", "Expired."));
                      }}),
    [](const ::testing::TestParamInfo<FaultScenario>& info) {
        // The scenario's name becomes the parameter's name in the test output.
        return std::string(info.param.name);
    });

} // namespace
} // namespace penlow
