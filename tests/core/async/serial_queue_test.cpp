#include "async/serial_queue.h"

#include "base/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>

using namespace std::chrono_literals;
using penlow::PenlowError;
using penlow::SerialQueue;

TEST(SerialQueue, RunsJobsOneByOneInSubmissionOrderOnOneNamedThread) {
    SerialQueue queue(QStringLiteral("com.corvane.penlow.encoding"));
    constexpr int producers = 4;
    constexpr int jobsEach = 500;
    // Touched only on the queue: serial execution is what keeps this sound.
    std::vector<std::pair<int, int>> order;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};

    std::vector<std::thread> threadsOut;
    for (int producer = 0; producer < producers; ++producer) {
        threadsOut.emplace_back([&, producer] {
            for (int i = 0; i < jobsEach; ++i) {
                queue.async([&, producer, i] {
                    if (running.fetch_add(1) != 0)
                        overlapped = true;
                    order.emplace_back(producer, i);
                    threads.insert(std::this_thread::get_id());
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& thread : threadsOut)
        thread.join();
    // runSync queues behind every job submitted before it.
    const auto name = queue.runSync([&] {
        EXPECT_TRUE(queue.isCurrent());
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        return std::string(buffer);
    });

    EXPECT_EQ(name, "penlow.encoding");
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), std::size_t(producers * jobsEach));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    std::vector<int> next(producers, 0);
    for (const auto& [producer, i] : order)
        ASSERT_EQ(i, next[producer]++) << "producer " << producer;
}

TEST(SerialQueue, RunSyncHandsBackValueOrErrorAndRunsInlineOnItsOwnThread) {
    SerialQueue queue(QStringLiteral("com.corvane.penlow.test"));
    EXPECT_EQ(queue.runSync([] { return 41 + 1; }), 42);
    try {
        queue.runSync([]() -> int { throw PenlowError("Could not copy incoming audio."); });
        FAIL() << "no exception";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(), "Could not copy incoming audio.");
    }
    // Nested: would deadlock if it queued behind the job that waits for it.
    EXPECT_EQ(queue.runSync([&] { return queue.runSync([] { return 5; }); }), 5);
    // A job that throws is dropped; the queue goes on.
    queue.async([] { throw PenlowError("lost"); });
    EXPECT_EQ(queue.runSync([] { return 1; }), 1);
}

TEST(SerialQueue, TimerSkipsTicksMissedWhileAHandlerBlocks) {
    // A bounded real-time check: ticks are counted, with wide margins.
    constexpr auto interval = 50ms;
    constexpr int window = 12; // intervals the timer runs for
    SerialQueue queue(QStringLiteral("com.corvane.penlow.timer"));
    std::atomic<int> ticks{0};
    std::promise<void> stopped;
    auto stoppedFuture = stopped.get_future();
    const auto start = std::chrono::steady_clock::now();
    queue.startTimer(interval, [&] {
        const int tick = ++ticks;
        if (tick == 1)
            std::this_thread::sleep_for(interval * 6); // misses five deadlines
        if (std::chrono::steady_clock::now() >= start + window * interval) {
            queue.stopTimer();
            stopped.set_value();
        }
    });
    ASSERT_EQ(stoppedFuture.wait_for(10s), std::future_status::ready);
    const int counted = ticks.load();
    // Skipping leaves about 1 + (12 - 7) = 6 ticks; catching up would give 12.
    // A loaded machine only gives fewer.
    EXPECT_LE(counted, 8);

    queue.runSync([] {});
    std::this_thread::sleep_for(interval * 3);
    EXPECT_EQ(ticks.load(), counted) << "a tick came after stopTimer";
}

TEST(SerialQueue, DestructorRunsEveryPendingJobFirst) {
    std::atomic<int> done{0};
    std::promise<void> gate;
    std::thread opener;
    {
        SerialQueue queue(QStringLiteral("com.corvane.penlow.test"));
        queue.async([future = gate.get_future().share()] { future.wait(); });
        for (int i = 0; i < 100; ++i)
            queue.async([&] { ++done; });
        // Submitted by a job while the queue is being torn down: still runs.
        queue.async([&] { queue.async([&] { ++done; }); });
        opener = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            gate.set_value();
        });
    }
    EXPECT_EQ(done.load(), 101);
    opener.join();
}

TEST(SerialQueue, LastOwnerDroppedOnItsOwnThreadDoesNotDeadlock) {
    auto queue = std::make_shared<SerialQueue>(QStringLiteral("com.corvane.penlow.test"));
    std::promise<void> gate;
    // Shared: the job may still be inside set_value when the test moves on.
    auto finished = std::make_shared<std::promise<int>>();
    auto done = std::make_shared<std::atomic<int>>(0);
    queue->async([future = gate.get_future().share()] { future.wait(); });
    queue->async([&queue] { queue.reset(); }); // the last owner, dropped on the queue
    queue->async([done] { ++*done; });
    queue->async([done, finished] { finished->set_value(++*done); });
    auto result = finished->get_future();
    gate.set_value(); // from here on only the queue touches `queue`
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 2);
}
