#include "async/clock.h"

#include "async/wakeup.h"

#include <QTimer>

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
    Wakeup wakeup;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [wakeup]() mutable { wakeup.wakeNow(); });
    timer.start(std::chrono::ceil<std::chrono::milliseconds>(std::max(duration, Duration::zero())));
    auto registration = token.onCancel([wakeup]() mutable { wakeup.wake(); });
    co_await wakeup;
    token.throwIfCancelled();
}

} // namespace penlow
