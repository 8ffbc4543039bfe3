/*
 * Tests EventChannel, a queue that any thread can push to and one coroutine reads with next().
 * next() yields values in order until finish() and then an empty optional. Copies of a channel
 * share one queue, which is how the threads and the consumer here reach the same data. The tests
 * cover per-producer order across threads, what finish does with earlier and later pushes, a
 * cross-thread wake-up, and cancellation.
 */
#include "async/event_channel.h"

#include "base/error.h"
#include "coroutine_runner.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using penlow::CancellationError;
using penlow::CancellationSource;
using penlow::EventChannel;
using penlow::test::run;

namespace {

// Reads until next() yields empty, so it returns only after finish and holds everything pushed
// before it.
template <typename T> QCoro::Task<std::vector<T>> drain(EventChannel<T> channel) {
    std::vector<T> values;
    while (auto value = co_await channel.next())
        values.push_back(std::move(*value));
    co_return values;
}

} // namespace

// Four producers each push 2000 values. Their interleaving is free, but each producer's indices
// must arrive as 0, 1, 2 and so on, which next[producer] tracks.
TEST(EventChannel, KeepsEachProducersOrderAcrossThreads) {
    constexpr int producers = 4;
    constexpr int valuesEach = 2000;
    EventChannel<std::pair<int, int>> channel;
    // The consumer is waiting before the first push, so pushes must wake it
    // through the main thread's event loop.
    std::thread coordinator([channel] {
        std::vector<std::thread> threads;
        for (int producer = 0; producer < producers; ++producer) {
            threads.emplace_back([channel, producer] {
                for (int i = 0; i < valuesEach; ++i)
                    channel.push({producer, i});
            });
        }
        for (auto& thread : threads)
            thread.join();
        channel.finish();
    });
    const auto values = run(drain(channel));
    coordinator.join();

    ASSERT_EQ(values.size(), std::size_t(producers * valuesEach));
    std::vector<int> next(producers, 0);
    for (const auto& [producer, i] : values)
        ASSERT_EQ(i, next[producer]++) << "producer " << producer;
}

// A push after finish is dropped, a second finish is harmless, the earlier values still drain, and
// a later next() yields empty at once.
TEST(EventChannel, FinishDrainsWhatCameBeforeAndIgnoresWhatComesAfter) {
    EventChannel<QString> channel;
    channel.push("first");
    channel.push("second");
    channel.finish();
    channel.push("late");
    channel.finish();
    EXPECT_TRUE(channel.isFinished());
    EXPECT_EQ(run(drain(channel)), (std::vector<QString>{"first", "second"}));
    EXPECT_EQ(run(channel.next()), std::nullopt);
}

TEST(EventChannel, AWaitingConsumerIsWokenByAFinishFromAnotherThread) {
    EventChannel<int> channel;
    std::thread finisher([channel] {
        std::this_thread::sleep_for(10ms);
        channel.finish();
    });
    // The five-second bound fails the test instead of hanging if the wake-up is lost.
    EXPECT_EQ(run(channel.next(), 5s), std::nullopt);
    finisher.join();
}

// Cancelling a wait that has not yet run makes it throw. The 7 pushed afterwards goes to the next
// plain wait, and a token already cancelled fails the wait.
TEST(EventChannel, CancelledWaitThrowsAndLosesNothing) {
    EventChannel<int> channel;
    CancellationSource source;
    auto waiting = channel.next(source.token());
    source.cancel();
    EXPECT_THROW(run(std::move(waiting)), CancellationError);

    channel.push(7); // the cancelled wait no longer claims it
    EXPECT_EQ(run(channel.next()), 7);
    EXPECT_THROW(run(channel.next(source.token())), CancellationError);
}
