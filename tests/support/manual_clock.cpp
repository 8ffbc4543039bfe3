/*
 * Implements a test clock whose monotonic time is m_elapsed, moved only by advance(), with wall
 * time derived as m_wallAtZero plus that elapsed time. sleep() parks a coroutine on a Sleeper, its
 * deadline and Wakeup, kept in a vector; advance() wakes due sleepers one by one in deadline
 * order, setting the elapsed time to each deadline first. sleeperCount() and pendingSleeps() read
 * the same vector, skipping woken entries. The vector is held through a shared pointer so a
 * sleeping frame can still remove itself after the clock is gone.
 */
#include "manual_clock.h"

#include "async/wakeup.h"

#include <algorithm>

namespace penlow::test {

struct ManualClock::Sleeper {
    Duration deadline;
    Wakeup wakeup;
};

ManualClock::ManualClock(QDateTime start)
    : m_wallAtZero(std::move(start))
    , m_sleepers(std::make_shared<std::vector<std::shared_ptr<Sleeper>>>()) {
}

QDateTime ManualClock::now() const {
    return m_wallAtZero.addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count());
}

void ManualClock::setWallTime(QDateTime wall) {
    // Moves the zero point back by the elapsed time, so now() returns `wall` at once while uptime
    // and deadlines stay put; e.g. elapsed 5 s and wall 12:00:00 give a zero of 11:59:55.
    m_wallAtZero =
        wall.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count());
}

QCoro::Task<void> ManualClock::sleep(Duration duration, CancellationToken token) {
    // A token already cancelled throws before anything is queued; a zero or negative duration
    // returns without a sleeper.
    token.throwIfCancelled();
    if (duration <= Duration::zero())
        co_return;
    auto sleeper = std::make_shared<Sleeper>(Sleeper{m_elapsed + duration, Wakeup()});
    // Held by the frame: a cancelled sleeper resumes from the event loop,
    // possibly after the test has destroyed the clock.
    auto sleepers = m_sleepers;
    sleepers->push_back(sleeper);
    auto registration = token.onCancel([wakeup = sleeper->wakeup]() mutable { wakeup.wake(); });
    co_await sleeper->wakeup;
    // Runs after either way of waking, so the entry goes whether advance() or cancellation resumed
    // it; the check after it turns a cancel into a throw.
    std::erase(*sleepers, sleeper);
    token.throwIfCancelled();
}

void ManualClock::advance(Duration step) {
    const Duration target = m_elapsed + step;
    // Scanned again after each wake because the resumed coroutine may sleep again inside the step;
    // e.g. advance(10 s) from 0 with a sleeper due at 3 s that then sleeps 4 s wakes it at 3 s and
    // again at 7 s.
    for (;;) {
        std::shared_ptr<Sleeper> next;
        for (const auto& sleeper : *m_sleepers) {
            if (!sleeper->wakeup.woken() && sleeper->deadline <= target &&
                (!next || sleeper->deadline < next->deadline))
                next = sleeper;
        }
        if (!next)
            break;
        // Strict < keeps the earliest-queued of equal deadlines first, and max keeps time from
        // moving back.
        m_elapsed = std::max(m_elapsed, next->deadline);
        next->wakeup.wakeNow();
    }
    // Lands exactly on the target even when the last deadline fell earlier or none did.
    m_elapsed = target;
}

std::size_t ManualClock::sleeperCount() const {
    return std::count_if(m_sleepers->begin(), m_sleepers->end(),
                         [](const auto& sleeper) { return !sleeper->wakeup.woken(); });
}

std::vector<Duration> ManualClock::pendingSleeps() const {
    std::vector<Duration> result;
    for (const auto& sleeper : *m_sleepers)
        if (!sleeper->wakeup.woken())
            result.push_back(sleeper->deadline - m_elapsed);
    // Sorted so the front is the nearest deadline, which driveUntil advances by.
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace penlow::test
