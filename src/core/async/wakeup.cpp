#include "async/wakeup.h"

#include <QMetaObject>

namespace penlow {

WakeupState::~WakeupState() {
    if (context)
        context->deleteLater();
}

Wakeup::Wakeup()
    : m_state(std::make_shared<WakeupState>()) {
    // The context lives on the thread that will suspend, so a queued resume
    // lands on that thread's event loop.
    m_state->context = new QObject();
}

bool Wakeup::woken() const { return m_state->phase.load() == 2; }

void Wakeup::wake() {
    int expected = 1;
    if (m_state->phase.compare_exchange_strong(expected, 2)) {
        auto state = m_state;
        QMetaObject::invokeMethod(
            state->context, [state] { state->handle.resume(); }, Qt::QueuedConnection);
        return;
    }
    expected = 0;
    m_state->phase.compare_exchange_strong(expected, 2);
}

void Wakeup::wakeNow() {
    int expected = 1;
    if (m_state->phase.compare_exchange_strong(expected, 2)) {
        m_state->handle.resume();
        return;
    }
    expected = 0;
    m_state->phase.compare_exchange_strong(expected, 2);
}

bool Wakeup::Awaiter::await_ready() const noexcept { return state->phase.load() == 2; }

bool Wakeup::Awaiter::await_suspend(std::coroutine_handle<> handle) noexcept {
    state->handle = handle;
    int expected = 0;
    // Woken between await_ready and here: carry on without suspending.
    return state->phase.compare_exchange_strong(expected, 1);
}

} // namespace penlow
