#pragma once

#include "async/cancellation.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>

namespace penlow {

using Duration = std::chrono::nanoseconds;

/// Seconds as a Duration, for code that computes with fractional seconds.
constexpr Duration seconds(double value) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}
constexpr double toSeconds(Duration value) { return std::chrono::duration<double>(value).count(); }

/// Every object that reads time or sleeps takes one of these, so tests run on
/// a manual clock and never sleep for real.
class Clock {
public:
    virtual ~Clock();
    /// System uptime: monotonic, stops while the machine sleeps.
    virtual Duration uptime() const = 0;
    /// The continuous clock: monotonic, counts while the machine sleeps.
    virtual Duration continuous() const = 0;
    /// Wall time, in UTC.
    virtual QDateTime now() const = 0;
    /// Suspends for `duration` of the continuous clock. Throws
    /// CancellationError when `token` is cancelled first (or already was).
    virtual QCoro::Task<void> sleep(Duration duration, CancellationToken token = {}) = 0;
};

/// The machine's clocks; sleeps run on the calling thread's event loop.
class SystemClock final : public Clock {
public:
    Duration uptime() const override;
    Duration continuous() const override;
    QDateTime now() const override;
    QCoro::Task<void> sleep(Duration duration, CancellationToken token = {}) override;
};

} // namespace penlow
