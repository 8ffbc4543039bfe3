#pragma once

#include "async/cancellation.h"
#include "async/wakeup.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace penlow {

/// An unbounded stream of values: pushed from any thread, read in push order
/// by one consumer on a thread with an event loop (the main thread). Copies
/// share one stream, so producers and the consumer each keep their own.
///
/// `finish()` ends the stream once: values pushed before it are still read,
/// then `next()` yields std::nullopt for good; later pushes and finishes are
/// ignored. A push never waits for the consumer; it holds a short lock around
/// the queue and, when the consumer is waiting, posts its resumption to the
/// consumer's event loop.
template <typename T> class EventChannel {
public:
    EventChannel()
        : m_state(std::make_shared<State>()) {}

    /// Appends `value`, unless the stream is finished. Any thread.
    void push(T value) const {
        std::optional<Wakeup> waiter;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished)
                return;
            m_state->values.push_back(std::move(value));
            waiter.swap(m_state->waiter);
        }
        if (waiter)
            waiter->wake();
    }

    /// Ends the stream after the values already pushed. Any thread; only the
    /// first call counts.
    void finish() const {
        std::optional<Wakeup> waiter;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished)
                return;
            m_state->finished = true;
            waiter.swap(m_state->waiter);
        }
        if (waiter)
            waiter->wake();
    }

    /// Whether `finish()` has been called (values may still be waiting).
    bool isFinished() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }

    /// The oldest value not yet read, waiting for one when there is none;
    /// std::nullopt once the stream is finished and read to its end. Throws
    /// CancellationError when `token` is cancelled first (no value is lost).
    /// One consumer at a time: a second concurrent call throws
    /// std::logic_error.
    QCoro::Task<std::optional<T>> next(CancellationToken token = {}) const {
        return take(m_state, std::move(token));
    }

private:
    struct State {
        std::mutex mutex;
        std::deque<T> values;
        bool finished = false;
        std::optional<Wakeup> waiter;
    };

    static QCoro::Task<std::optional<T>> take(std::shared_ptr<State> state,
                                              CancellationToken token) {
        for (;;) {
            token.throwIfCancelled();
            std::optional<T> value;
            // Made only when the consumer must wait: a value already queued
            // costs no resumption machinery.
            std::optional<Wakeup> wakeup;
            {
                std::lock_guard lock(state->mutex);
                if (state->waiter)
                    throw std::logic_error("EventChannel already has a consumer waiting");
                if (!state->values.empty()) {
                    value.emplace(std::move(state->values.front()));
                    state->values.pop_front();
                } else if (!state->finished) {
                    wakeup.emplace();
                    state->waiter = *wakeup;
                }
            }
            if (!wakeup)
                co_return value;
            auto registration = token.onCancel([wakeup = *wakeup]() mutable { wakeup.wake(); });
            co_await *wakeup;
            std::lock_guard lock(state->mutex);
            // Woken by a cancel, the wait is still registered: withdraw it.
            state->waiter.reset();
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace penlow
