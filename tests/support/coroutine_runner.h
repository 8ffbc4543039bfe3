#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace penlow::test {

namespace detail {
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};
template <> struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

// Shares the outcome: a task that outlives a timed-out run() finishes later
// without touching the caller's stack.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}
} // namespace detail

/// Runs `task` to its end in the background, keeping its value or error
/// where the test can look at them while it drives the task from outside.
template <typename T>
QCoro::Task<void> keep(QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error) {
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

/// Runs the event loop until `task` finishes and returns its value, rethrowing
/// whatever it threw. Fails with std::runtime_error when it does not finish
/// within `limit` of real time (a guard against hangs, not a timing check).
template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QEventLoop loop;
    auto outcome = std::make_shared<detail::Outcome<T>>();
    outcome->loop = &loop;
    detail::capture(std::move(task), outcome);
    if (!outcome->done) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(limit);
        loop.exec();
    }
    outcome->loop = nullptr;
    if (!outcome->done)
        throw std::runtime_error("coroutine did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

/// Turns the event loop until `condition` holds or `limit` passes; returns
/// whether it held. For waiting on work that other threads finish.
template <typename Condition>
bool spinUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (condition())
        return true;
    poll.start(1);
    guard.start(limit);
    loop.exec();
    return condition();
}

} // namespace penlow::test
