/*
 * Runs jobs and an optional repeating timer on one dedicated thread. The queue and that thread
 * share a Core: a mutex guards the job deque, the timer and the stopping flag, and a condition
 * variable wakes the worker whenever one of them changes. The worker loop gives a due tick
 * priority over waiting jobs, runs each job or handler with the lock released, and sleeps until
 * the next deadline or a notification. The destructor sets the stopping flag and drops the timer,
 * and the worker exits only once the deque is empty.
 */
#include "async/serial_queue.h"

#include "base/log.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <pthread.h>

PENLOW_LOGGING_CATEGORY(penlowQueueLog, "queue")

namespace penlow {

namespace {
using SteadyClock = std::chrono::steady_clock;

// The system keeps 15 characters of a thread name: drop leading parts of a
// reverse-DNS label until the rest fits ("com.corvane.penlow.encoding" →
// "penlow.encoding"), so the distinctive end survives.
void nameThisThread(const QString& label) {
    QString name = label;
    // A label with no dots left is simply cut to 15 characters by left(15).
    while (name.size() > 15 && name.contains(u'.'))
        name = name.mid(name.indexOf(u'.') + 1);
    pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
}

// Catches everything so one failing job cannot end the worker thread.
void runGuarded(const QString& label, const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& error) {
        qCWarning(penlowQueueLog) << "job on" << label << "threw:" << error.what();
    } catch (...) {
        qCWarning(penlowQueueLog) << "job on" << label << "threw a non-standard exception";
    }
}
} // namespace

struct SerialQueue::Core {
    struct Timer {
        std::shared_ptr<std::function<void()>> handler;
        SteadyClock::time_point start;
        SteadyClock::duration interval;
        SteadyClock::time_point deadline;
        // Changes with each startTimer, so a tick can tell whether its timer was replaced while it
        // ran.
        unsigned long long generation = 0;
    };

    QString label;
    std::thread::id workerId;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::optional<Timer> timer;
    unsigned long long timerGeneration = 0;
    bool stopping = false;
};

SerialQueue::SerialQueue(QString label)
    : m_core(std::make_shared<Core>()) {
    m_core->label = std::move(label);
    // The thread gets its own shared_ptr to the core, which keeps the core alive after a detach.
    m_core->thread = std::thread(&SerialQueue::work, m_core);
    m_core->workerId = m_core->thread.get_id();
}

SerialQueue::~SerialQueue() {
    std::optional<Core::Timer> timer;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->stopping = true;
        // Taking out the timer stops further ticks, and its handler is destroyed here, outside the
        // lock.
        timer.swap(m_core->timer);
    }
    m_core->changed.notify_all();
    // The worker owns the core too: from its own thread it drains and ends
    // after this job returns, with nobody to join it.
    if (isCurrent())
        m_core->thread.detach();
    else
        m_core->thread.join();
}

const QString& SerialQueue::label() const {
    return m_core->label;
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == m_core->workerId;
}

void SerialQueue::async(std::function<void()> job) {
    {
        std::lock_guard lock(m_core->mutex);
        m_core->jobs.push_back(std::move(job));
    }
    m_core->changed.notify_one();
}

void SerialQueue::startTimer(std::chrono::nanoseconds interval, std::function<void()> handler) {
    if (interval <= std::chrono::nanoseconds::zero())
        throw std::invalid_argument("SerialQueue timer interval must be positive");
    std::optional<Core::Timer> previous;
    {
        std::lock_guard lock(m_core->mutex);
        // Once stopping, no new timer is installed.
        if (m_core->stopping)
            return;
        Core::Timer timer;
        timer.handler = std::make_shared<std::function<void()>>(std::move(handler));
        timer.start = SteadyClock::now();
        timer.interval = std::chrono::duration_cast<SteadyClock::duration>(interval);
        timer.deadline = timer.start + timer.interval;
        timer.generation = ++m_core->timerGeneration;
        // The replaced timer is destroyed after the lock is released, when `previous` goes out of
        // scope.
        previous.swap(m_core->timer);
        m_core->timer = std::move(timer);
    }
    m_core->changed.notify_one();
}

void SerialQueue::stopTimer() {
    std::optional<Core::Timer> previous;
    {
        std::lock_guard lock(m_core->mutex);
        previous.swap(m_core->timer);
    }
    m_core->changed.notify_one();
}

void SerialQueue::work(std::shared_ptr<Core> core) {
    nameThisThread(core->label);
    std::unique_lock lock(core->mutex);
    for (;;) {
        if (core->timer && SteadyClock::now() >= core->timer->deadline) {
            // The handler is copied as a shared_ptr, so stopTimer or startTimer during the tick
            // cannot destroy it while it runs.
            auto handler = core->timer->handler;
            const auto generation = core->timer->generation;
            lock.unlock();
            runGuarded(core->label, *handler);
            handler.reset();
            lock.lock();
            // Deadlines that passed while the tick ran are skipped: the next
            // one is the first on the grid still ahead.
            if (core->timer && core->timer->generation == generation) {
                auto& timer = *core->timer;
                // With start 0, interval 10 ms and a tick ending at 37 ms: 37/10 + 1 = 4, so the
                // next deadline is 40 ms.
                const auto ticks = (SteadyClock::now() - timer.start) / timer.interval + 1;
                timer.deadline = timer.start + ticks * timer.interval;
            }
            continue;
        }
        if (!core->jobs.empty()) {
            auto job = std::move(core->jobs.front());
            core->jobs.pop_front();
            lock.unlock();
            runGuarded(core->label, job);
            // Destroyed unlocked: what the job held may submit more work.
            job = nullptr;
            lock.lock();
            continue;
        }
        // Reached only with no job waiting and no tick due, so every submitted job has run before
        // the thread ends.
        if (core->stopping)
            break;
        // Wakes at the deadline, or earlier when a job or a timer change notifies.
        if (core->timer)
            core->changed.wait_until(lock, core->timer->deadline);
        else
            core->changed.wait(lock);
    }
}

} // namespace penlow
