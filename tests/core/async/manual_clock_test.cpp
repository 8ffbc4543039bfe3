/*
 * Tests ManualClock, whose sleeps resume only when advance moves uptime past their deadlines.
 * Sleepers wake in deadline order, equal deadlines wake in the order they were set, and sleeps
 * begun during an advance still wake within it. Cancelling wakes only that sleeper with
 * CancellationError, even after the clock is gone. Wall time is a settable base moved forward by
 * each advance.
 */
#include "manual_clock.h"

#include "base/error.h"
#include "coroutine_runner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace std::chrono_literals;
using penlow::CancellationError;
using penlow::CancellationSource;
using penlow::CancellationToken;
using penlow::Duration;
using penlow::test::ManualClock;
using penlow::test::run;
using penlow::test::spinUntil;

namespace {

// Records which sleeper woke and the uptime it saw. operator<< lets gtest print it on failure.
struct Wake {
    int who;
    Duration at;
    bool operator==(const Wake&) const = default;
};
[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const Wake& wake) {
    return out << wake.who << "@" << wake.at.count() << "ns";
}

// The tasks are not awaited, and each runs straight to its first sleep, which is why pendingSleeps
// lists them before any advance.
QCoro::Task<void> sleeper(ManualClock* clock, int who, Duration each, int times,
                          std::vector<Wake>* wakes, CancellationToken token = {}) {
    for (int i = 0; i < times; ++i) {
        co_await clock->sleep(each, token);
        wakes->push_back({who, clock->uptime()});
    }
}

} // namespace

// Deadlines are 3s, 1s, 2s and 1.5s. After 500ms the pending sleeps are the remaining times in
// order: 500ms, 1s, 1500ms, 2500ms. Advancing to 4s wakes sleeper 4 at 1.5s and again at 3s, after
// sleeper 3 whose equal deadline was set earlier. Sleeper 4's third sleep, due at 4.5s, is the one
// left.
TEST(ManualClock, AdvanceWakesSleepersInDeadlineOrderEachAtItsDeadline) {
    ManualClock clock;
    std::vector<Wake> wakes;
    sleeper(&clock, 3, 3s, 1, &wakes);
    sleeper(&clock, 1, 1s, 1, &wakes);
    sleeper(&clock, 2, 2s, 1, &wakes);
    sleeper(&clock, 4, 1500ms, 3, &wakes); // sleeps again inside the same advance

    clock.advance(500ms);
    EXPECT_TRUE(wakes.empty());
    EXPECT_EQ(clock.pendingSleeps(), (std::vector<Duration>{500ms, 1s, 1500ms, 2500ms}));

    clock.advance(3500ms);
    // Everything up to the new time has happened when advance returns; equal
    // deadlines wake in the order they were set.
    std::vector<Wake> expected{{1, 1s}, {4, 1500ms}, {2, 2s}, {3, 3s}, {4, 3s}};
    EXPECT_EQ(wakes, expected);
    EXPECT_EQ(clock.uptime(), 4s);
    EXPECT_EQ(clock.sleeperCount(), 1u);

    clock.advance(500ms);
    expected.push_back({4, 4500ms});
    EXPECT_EQ(wakes, expected);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// The cancelled sleeper throws without any advance, and uptime stays zero. The other sleeper keeps
// its 10s deadline.
TEST(ManualClock, CancelWakesOnlyThatSleeperWithCancellationError) {
    ManualClock clock;
    std::vector<Wake> wakes;
    CancellationSource source;
    auto cancelled = sleeper(&clock, 1, 10s, 1, &wakes, source.token());
    sleeper(&clock, 2, 10s, 1, &wakes);
    source.cancel();
    EXPECT_THROW(run(std::move(cancelled)), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 1u);
    EXPECT_EQ(clock.uptime(), Duration::zero());

    clock.advance(10s);
    EXPECT_EQ(wakes, (std::vector<Wake>{{2, 10s}}));
    // An already cancelled token fails before sleeping at all.
    EXPECT_THROW(run(clock.sleep(1s, source.token())), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// The cancelled sleep is run only after the clock is destroyed and must still throw cleanly.
TEST(ManualClock, ACancelledSleeperMayResumeAfterTheClockIsGone) {
    auto clock = std::make_unique<ManualClock>();
    CancellationSource source;
    auto sleeping = clock->sleep(1s, source.token());
    source.cancel();
    clock.reset();
    EXPECT_THROW(run(std::move(sleeping)), CancellationError);
}

// now is the base moved forward by each advance. setWallTime replaces the base but leaves uptime
// alone, so the next 10s advance gives 1000 + 10 = 1010.
TEST(ManualClock, WallTimeFollowsAdvanceAndCanBeSetAlone) {
    ManualClock clock(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    clock.advance(90s);
    EXPECT_EQ(clock.now(), QDateTime::fromSecsSinceEpoch(1'800'000'090, Qt::UTC));
    clock.setWallTime(QDateTime::fromSecsSinceEpoch(1'000, Qt::UTC));
    EXPECT_EQ(clock.uptime(), 90s);
    clock.advance(10s);
    EXPECT_EQ(clock.now(), QDateTime::fromSecsSinceEpoch(1'010, Qt::UTC));
}
