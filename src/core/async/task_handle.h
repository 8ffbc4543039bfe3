#pragma once

#include "async/cancellation.h"
#include "async/wakeup.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace penlow {

/// A started coroutine that can be cancelled and awaited by any number of
/// callers, before or after it ends.
///
/// The body starts at once, in the constructor, and runs synchronously up to
/// its first suspension before the constructor returns. A body that can end
/// without suspending therefore ends before the handle is stored anywhere:
/// code that stores the handle and lets the body clear it again must not rely
/// on the store coming first.
///
/// Copies share one task. Dropping every handle does not cancel the body: it
/// runs on, detached, and keeps its own state (and the body callable) alive
/// until it ends. Only `cancel()` asks it to stop, through the token it was
/// given; the body decides when it notices (every cancellable await does).
///
/// Awaiters resume through their own thread's event loop, never inside the
/// stack of the coroutine that completes, so a waiter may drop or replace the
/// handle it awaited. `value()` must be awaited on a thread with an event loop.
template <typename T> class TaskHandle {
public:
    using Body = std::function<QCoro::Task<T>(CancellationToken)>;

    /// Starts `body` with the token of this task's cancellation source.
    explicit TaskHandle(Body body)
        : m_state(std::make_shared<State>()) {
        drive(m_state, std::move(body));
    }

    /// Asks the body to stop: cancels the token it was given. Any thread.
    void cancel() const { m_state->source.cancel(); }
    /// Whether `cancel()` has been called on any copy.
    bool isCancelled() const { return m_state->source.isCancelled(); }
    /// Whether the body has ended, with a value or an exception.
    bool isFinished() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }

    /// The body's result: a copy of its value, or its exception rethrown. Any
    /// number of callers may await it at once, and after the body has ended.
    QCoro::Task<T> value() const { return awaitResult(m_state); }

private:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        CancellationSource source;
        std::mutex mutex;
        bool finished = false;
        std::optional<Stored> result;
        std::exception_ptr error;
        std::vector<Wakeup> waiters;
    };

    // Detached: the frame owns the state and the body (whose captures a
    // coroutine lambda still reads while it runs) until the body ends.
    static QCoro::Task<void> drive(std::shared_ptr<State> state, Body body) {
        std::optional<Stored> result;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body(state->source.token());
                result.emplace();
            } else {
                result.emplace(co_await body(state->source.token()));
            }
        } catch (...) {
            error = std::current_exception();
        }
        std::vector<Wakeup> waiters;
        {
            std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->error = error;
            state->finished = true;
            waiters.swap(state->waiters);
        }
        for (auto& waiter : waiters)
            waiter.wake();
    }

    static QCoro::Task<T> awaitResult(std::shared_ptr<State> state) {
        std::optional<Wakeup> wakeup;
        {
            std::lock_guard lock(state->mutex);
            if (!state->finished) {
                wakeup.emplace();
                state->waiters.push_back(*wakeup);
            }
        }
        if (wakeup)
            co_await *wakeup;
        // Finished is set once and the result is never written again, so it
        // is read without the lock from here on.
        if (state->error)
            std::rethrow_exception(state->error);
        // An explicit copy: QCoro 0.8 moves from a non-const lvalue given to
        // co_return, which would empty the result for the next awaiter.
        if constexpr (!std::is_void_v<T>)
            co_return T(*state->result);
    }

    std::shared_ptr<State> m_state;
};

} // namespace penlow
