#pragma once

#include <QObject>

#include <atomic>
#include <coroutine>
#include <memory>

namespace penlow {

/// A one-shot resumption of one suspended coroutine on the thread that
/// suspended it. `wake()` may be called from any thread, any number of times;
/// only the first call counts. The building block of sleeps and channels.
class Wakeup {
public:
    Wakeup();

    /// Resumes the waiter through its thread's event loop (or resumes it
    /// later, at once, if it has not suspended yet).
    void wake();
    /// Resumes the waiter synchronously; only from the waiter's own thread.
    void wakeNow();
    bool woken() const;

    struct Awaiter {
        std::shared_ptr<struct WakeupState> state;
        bool await_ready() const noexcept;
        bool await_suspend(std::coroutine_handle<> handle) noexcept;
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<struct WakeupState> m_state;
};

struct WakeupState {
    std::atomic<int> phase{0}; // 0 idle, 1 suspended, 2 woken
    std::coroutine_handle<> handle;
    // Owned; deleted through its own thread's event loop. A plain pointer, as
    // the last copy may be released on any thread.
    QObject* context = nullptr;
    ~WakeupState();
};

} // namespace penlow
