#pragma once

#include "async/clock.h"

#include <memory>
#include <vector>

namespace penlow::test {

/// A clock that moves only when the test says so. Sleepers wake, in deadline
/// order, inside `advance()`.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));

    Duration uptime() const override { return m_elapsed; }
    Duration continuous() const override { return m_elapsed; }
    QDateTime now() const override;
    QCoro::Task<void> sleep(Duration duration, CancellationToken token = {}) override;

    /// Moves time forward by `step`, waking every sleeper whose deadline falls
    /// within it, each at its own deadline.
    void advance(Duration step);
    /// Sets the wall clock alone (as when the user changes the system time).
    void setWallTime(QDateTime wall);
    /// Sleepers not yet woken.
    std::size_t sleeperCount() const;
    /// Deadlines of the pending sleepers, as durations from now.
    std::vector<Duration> pendingSleeps() const;

private:
    struct Sleeper;
    Duration m_elapsed{};
    QDateTime m_wallAtZero;
    std::shared_ptr<std::vector<std::shared_ptr<Sleeper>>> m_sleepers;
};

/// Turns the event loop and moves `clock` to its next sleeper whenever
/// nothing else is moving, until `done` holds or `rounds` run out. Time
/// passes only as fast as the code under test waits for it.
template <typename Done> bool driveUntil(ManualClock& clock, Done done, int rounds = 400);

} // namespace penlow::test

#include "coroutine_runner.h"

template <typename Done> bool penlow::test::driveUntil(ManualClock& clock, Done done, int rounds) {
    for (int i = 0; i < rounds && !done(); ++i) {
        spinUntil(done, std::chrono::milliseconds(20));
        if (done())
            break;
        const auto sleeps = clock.pendingSleeps();
        if (!sleeps.empty())
            clock.advance(sleeps.front());
    }
    return done();
}
