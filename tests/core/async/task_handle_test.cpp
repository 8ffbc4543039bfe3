#include "async/task_handle.h"

#include "base/error.h"
#include "coroutine_runner.h"
#include "manual_clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace std::chrono_literals;
using penlow::CancellationError;
using penlow::CancellationToken;
using penlow::PenlowError;
using penlow::TaskHandle;
using penlow::test::ManualClock;
using penlow::test::run;
using penlow::test::spinUntil;

namespace {

// What one awaiter of a handle saw: the value, or the text of what it threw.
struct Seen {
    std::vector<QString> values;
    std::vector<QString> errors;
    std::size_t count() const { return values.size() + errors.size(); }
};

QCoro::Task<void> collect(TaskHandle<QString> handle, Seen* seen) {
    try {
        seen->values.push_back(co_await handle.value());
    } catch (const PenlowError& error) {
        seen->errors.push_back(error.message());
    }
}

TaskHandle<QString> afterOneSecond(ManualClock& clock, bool fail) {
    return TaskHandle<QString>([&clock, fail](CancellationToken token) -> QCoro::Task<QString> {
        co_await clock.sleep(1s, token);
        if (fail)
            throw PenlowError("The upload failed.");
        co_return QStringLiteral("notes");
    });
}

} // namespace

TEST(TaskHandle, EveryAwaiterGetsTheOutcomeIncludingLateOnes) {
    for (const bool fail : {false, true}) {
        ManualClock clock;
        auto handle = afterOneSecond(clock, fail);
        Seen seen;
        collect(handle, &seen);
        collect(handle, &seen);
        EXPECT_FALSE(handle.isFinished());

        clock.advance(1s);
        EXPECT_TRUE(handle.isFinished());
        // Waiters resume from the event loop, not inside the body's last step.
        EXPECT_EQ(seen.count(), 0u);
        ASSERT_TRUE(spinUntil([&] { return seen.count() == 2; }));

        collect(handle, &seen);
        ASSERT_TRUE(spinUntil([&] { return seen.count() == 3; }));
        if (fail) {
            EXPECT_EQ(seen.errors, std::vector<QString>(3, "The upload failed."));
        } else {
            EXPECT_EQ(seen.values, std::vector<QString>(3, "notes"));
        }
    }
}

TEST(TaskHandle, CancelReachesASleepingBody) {
    ManualClock clock;
    TaskHandle<void> handle([&clock](CancellationToken token) -> QCoro::Task<void> {
        co_await clock.sleep(10s, token);
    });
    EXPECT_EQ(clock.sleeperCount(), 1u);
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_THROW(run(handle.value()), CancellationError);
    EXPECT_TRUE(handle.isFinished());
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(TaskHandle, CancelStopsASystemClockSleepPromptly) {
    penlow::SystemClock clock;
    TaskHandle<void> handle([&clock](CancellationToken token) -> QCoro::Task<void> {
        co_await clock.sleep(penlow::Duration::max(), token); // "until cancelled"
    });
    QTimer::singleShot(10ms, [handle] { handle.cancel(); });
    // The runner's limit is the bound: a sleep that ignored the cancel would
    // run into it rather than end with CancellationError.
    EXPECT_THROW(run(handle.value(), 5s), CancellationError);
}

TEST(TaskHandle, BodyOutlivesItsHandlesEvenWhenItDropsItsOwn) {
    ManualClock clock;
    std::optional<TaskHandle<void>> stored;
    std::vector<int> steps;
    stored.emplace([&](CancellationToken token) -> QCoro::Task<void> {
        co_await clock.sleep(1s, token);
        stored.reset(); // as an owner forgetting a finished drain does
        steps.push_back(1);
        co_await clock.sleep(1s, token);
        steps.push_back(2);
    });
    clock.advance(1s);
    EXPECT_FALSE(stored.has_value());
    EXPECT_EQ(steps, std::vector<int>{1});
    // Nobody holds a handle now; the body still runs to its end, uncancelled.
    clock.advance(1s);
    EXPECT_EQ(steps, (std::vector<int>{1, 2}));
}

TEST(TaskHandle, ABodyThatNeverSuspendsIsFinishedAtOnce) {
    TaskHandle<int> handle([](CancellationToken) -> QCoro::Task<int> { co_return 7; });
    EXPECT_TRUE(handle.isFinished());
    EXPECT_EQ(run(handle.value()), 7);
    EXPECT_EQ(run(handle.value()), 7);
}
