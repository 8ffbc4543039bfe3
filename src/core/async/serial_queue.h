#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace penlow {

/// One worker thread that runs jobs one at a time, in the order they were
/// submitted, plus at most one repeating timer whose ticks run on the same
/// thread between jobs.
///
/// Destroying the queue stops the timer, runs every job already submitted (and
/// any job those submit), then ends the thread; from another thread the
/// destructor waits for that, from the queue's own thread (a job dropping the
/// last owner) it does not. Jobs are never dropped, so work handed to the
/// queue is never silently lost.
///
/// A job or timer handler that throws has its exception logged and dropped:
/// nobody waits for an `async` job. `runSync` hands its exception back.
///
/// No event loop runs on the queue's thread: jobs are plain functions that
/// must not await. An owner whose fields the jobs touch declares its queue
/// last, so the queue drains (in its destructor) while those fields live.
class SerialQueue {
public:
    /// `label` names the queue in logs and, shortened to what the system
    /// allows, names its thread.
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const;
    /// Whether the caller is running on this queue's thread.
    bool isCurrent() const;

    /// Submits `job` to run after every job submitted before it. Any thread;
    /// never waits for the queue.
    void async(std::function<void()> job);

    /// Runs `fn` on the queue after every job submitted before it and waits
    /// for it; returns its value or rethrows its exception. Called on the
    /// queue's own thread, it runs `fn` at once instead of deadlocking.
    template <typename F> std::invoke_result_t<F> runSync(F fn) {
        using R = std::invoke_result_t<F>;
        if (isCurrent())
            return fn();
        // The job owns the task: a job destroyed unrun breaks the promise, so
        // the caller gets an error instead of waiting forever.
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto result = task->get_future();
        async([task] { (*task)(); });
        return result.get();
    }

    /// Starts (or replaces) the repeating timer: `handler` runs on the queue
    /// at start + k·interval for k = 1, 2, ..., read from the steady clock,
    /// with no leeway. Deadlines that pass while the queue is busy (with a
    /// job or a slow tick) are skipped, not caught up: the next tick comes at
    /// the next deadline still ahead. A due tick runs before the next waiting
    /// job. Any thread, the queue's own included; `interval` must be positive.
    void startTimer(std::chrono::nanoseconds interval, std::function<void()> handler);
    /// Stops the timer. No tick starts after this returns; a tick already
    /// running on the queue (when called from elsewhere) finishes.
    void stopTimer();

private:
    struct Core;
    static void work(std::shared_ptr<Core> core);
    std::shared_ptr<Core> m_core;
};

} // namespace penlow
