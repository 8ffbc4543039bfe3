#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct pa_mainloop;
struct pa_mainloop_api;
struct pollfd;

namespace penlow {

/// libpulse's main loop on a thread of its own, with the lock, wait and signal
/// of libpulse's threaded main loop, that can hold off reading.
///
/// While `mayHoldOff` says so, the thread polls the server's connection at
/// most once per `readInterval`: audio the server sends in the meantime waits
/// in the connection and is taken in one go, so a stream costs about one
/// wake-up per interval however small the server's packets are. Timers still
/// fire on time, and a thread that waits (`wait()`, `catchUp()`) is served at
/// once.
class PulseThreadLoop {
public:
    /// Told on the loop's thread, with the lock held, before each poll.
    using HoldOffPredicate = std::function<bool()>;

    /// `name` names the thread. An interval of zero never holds off.
    PulseThreadLoop(const char* name, std::chrono::milliseconds readInterval,
                    HoldOffPredicate mayHoldOff);
    /// Stops the thread. Not on the loop's thread, lock not held.
    ~PulseThreadLoop();
    PulseThreadLoop(const PulseThreadLoop&) = delete;
    PulseThreadLoop& operator=(const PulseThreadLoop&) = delete;

    /// Whether the loop could be made; nothing else may be called otherwise.
    bool valid() const { return m_loop != nullptr; }
    /// Starts the thread; false when it cannot start. Call once.
    bool start();

    pa_mainloop_api* api() const;

    /// The loop's lock; recursive, like libpulse's.
    void lock();
    void unlock();
    /// Waits for `signal()`; lock held once, not on the loop's thread. The
    /// loop does not hold off while anyone waits.
    void wait();
    /// Wakes every `wait()`; lock held.
    void signal();
    /// Makes the loop take in everything the server has already sent and
    /// dispatch it, then returns. Lock held once, not on the loop's thread.
    void catchUp();
    /// True on the loop's thread.
    bool inThread() const;

private:
    static int poll(pollfd* fds, unsigned long count, int timeout, void* self);
    int pollHoldingOff(pollfd* fds, unsigned long count, int timeout);
    void run();
    void kick();

    using SteadyClock = std::chrono::steady_clock;

    const std::chrono::milliseconds m_readInterval;
    const HoldOffPredicate m_mayHoldOff;
    pa_mainloop* m_loop = nullptr;
    std::thread m_thread;
    std::thread::id m_threadId;
    const char* m_name;

    std::recursive_mutex m_mutex;
    std::condition_variable_any m_signalled;
    std::condition_variable_any m_caughtUp;
    // Under m_mutex.
    int m_waiters = 0;
    unsigned long long m_catchUpsAsked = 0;
    unsigned long long m_catchUpsDone = 0;
    bool m_quit = false;
    // Loop thread only: when the last round of taking in what waited began,
    // and whether it still goes on.
    SteadyClock::time_point m_lastDrain{};
    bool m_draining = false;
    // Ends a hold-off early; written from any thread.
    int m_kickFd = -1;
    std::atomic<bool> m_kickPending{false};
};

} // namespace penlow
