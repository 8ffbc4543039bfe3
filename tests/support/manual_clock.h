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

} // namespace penlow::test
