#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace penlow {

/// What awaited work gave: its value, or what it threw.
template <typename T> struct Attempt {
    std::optional<T> value;
    std::exception_ptr failure;
};
/// What awaited work without a value threw, if anything.
template <> struct Attempt<void> { std::exception_ptr failure; };

namespace detail {
template <typename Task> struct TaskResult;
template <typename T> struct TaskResult<QCoro::Task<T>> { using type = T; };
template <typename Work> using WorkResult = typename TaskResult<std::invoke_result_t<Work&>>::type;
} // namespace detail

/// Calls `work`, which returns a task, and awaits that task; what either
/// throws comes back in the attempt instead of being thrown. Everything may
/// have changed while the task ran, so a caller checks its own state again
/// right after this await, before it looks at the outcome. `work` lives until
/// its task has ended; name it before the await (GCC 12 destroys the
/// captures of a lambda made inside a co_await expression twice).
template <typename Work, typename T = detail::WorkResult<Work>>
QCoro::Task<Attempt<T>> caught(Work work) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await work();
            co_return Attempt<void>{};
        } else {
            T value = co_await work();
            co_return Attempt<T>{std::move(value), nullptr};
        }
    } catch (...) {
        Attempt<T> failed;
        failed.failure = std::current_exception();
        co_return failed;
    }
}

} // namespace penlow
