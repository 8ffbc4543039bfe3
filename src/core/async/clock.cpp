#include "async/clock.h"

#include "async/wakeup.h"

#include <QTimer>

#include <algorithm>

#include <time.h>

namespace penlow {

namespace {
Duration readClock(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
} // namespace

Clock::~Clock() = default;

Duration SystemClock::uptime() const { return readClock(CLOCK_MONOTONIC); }
Duration SystemClock::continuous() const { return readClock(CLOCK_BOOTTIME); }
QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

QCoro::Task<void> SystemClock::sleep(Duration duration, CancellationToken token) {
    token.throwIfCancelled();
    // A QTimer counts whole milliseconds in an int (under 25 days): longer
    // sleeps go in steps towards one deadline.
    constexpr Duration longestStep = std::chrono::hours(24);
    const Duration start = continuous();
    const Duration deadline = duration >= Duration::max() - start
                                  ? Duration::max() // "until cancelled"
                                  : start + std::max(duration, Duration::zero());
    for (;;) {
        const Duration left = std::clamp(deadline - continuous(), Duration::zero(), longestStep);
        Wakeup wakeup;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        // Resumed through the event loop, not inside the timer's signal: the
        // sleeper's continuation destroys this timer.
        QObject::connect(&timer, &QTimer::timeout, [wakeup]() mutable { wakeup.wake(); });
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(left));
        auto registration = token.onCancel([wakeup]() mutable { wakeup.wake(); });
        co_await wakeup;
        token.throwIfCancelled();
        if (continuous() >= deadline)
            co_return;
    }
}

} // namespace penlow
