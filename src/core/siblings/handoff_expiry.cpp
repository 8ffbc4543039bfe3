/*
 * Keeps at most one coroutine that sweeps the handoff folder and sleeps until the next file is
 * due, repeating until no file remains. `watch` starts it and the destructor cancels it.
 */
#include "siblings/handoff_expiry.h"

#include "async/clock.h"
#include "siblings/session_handoff.h"

#include <algorithm>
#include <chrono>

namespace penlow {

namespace {

QCoro::Task<void> expireAll(QString root, std::shared_ptr<Clock> clock, CancellationToken token) {
    for (;;) {
        SessionHandoff::sweep(root, *clock);
        const std::optional<QDateTime> next = SessionHandoff::nextExpiry(root, clock->now());
        if (!next)
            co_return;
        // A due time already past gives a wait of zero rather than a negative one.
        const qint64 wait = std::max<qint64>(clock->now().msecsTo(*next), 0);
        co_await clock->sleep(std::chrono::milliseconds(wait), token);
    }
}

} // namespace

HandoffExpiry::HandoffExpiry(QString root, std::shared_ptr<Clock> clock)
    : m_root(std::move(root))
    , m_clock(std::move(clock)) {
}

HandoffExpiry::~HandoffExpiry() {
    if (m_wait)
        m_wait->cancel();
}

void HandoffExpiry::watch() {
    // A file written during a wait is due no earlier than the one awaited, and the loop looks
    // again after waking.
    if (isWaiting())
        return;
    // The coroutine captures copies of the root and the clock, so it does not depend on `this`.
    m_wait.emplace([root = m_root, clock = m_clock](CancellationToken token) {
        return expireAll(root, clock, std::move(token));
    });
}

bool HandoffExpiry::isWaiting() const {
    return m_wait && !m_wait->isFinished();
}

} // namespace penlow
