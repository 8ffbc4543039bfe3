#include "capture/audio/pulse_thread_loop.h"

#include <pulse/mainloop.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace penlow {

namespace {

// A catch-up ends at the first round that finds nothing to dispatch; a server
// that never stops sending must not keep the waiting thread for ever.
constexpr int longestCatchUpRounds = 64;

} // namespace

PulseThreadLoop::PulseThreadLoop(const char* name, std::chrono::milliseconds readInterval,
                                 HoldOffPredicate mayHoldOff)
    : m_readInterval(readInterval)
    , m_mayHoldOff(std::move(mayHoldOff))
    , m_loop(pa_mainloop_new())
    , m_name(name) {
    if (!m_loop)
        return;
    pa_mainloop_set_poll_func(m_loop, &PulseThreadLoop::poll, this);
    m_kickFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PulseThreadLoop::~PulseThreadLoop() {
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            pa_mainloop_quit(m_loop, 0);
        }
        kick();
        m_thread.join();
    }
    if (m_loop)
        pa_mainloop_free(m_loop);
    if (m_kickFd >= 0)
        close(m_kickFd);
}

bool PulseThreadLoop::start() {
    // Held while the thread id is stored: the thread's first step takes it.
    std::lock_guard lock(m_mutex);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        return false;
    }
    m_threadId = m_thread.get_id();
    return true;
}

pa_mainloop_api* PulseThreadLoop::api() const {
    return pa_mainloop_get_api(m_loop);
}

void PulseThreadLoop::lock() {
    m_mutex.lock();
}

void PulseThreadLoop::unlock() {
    m_mutex.unlock();
}

void PulseThreadLoop::wait() {
    ++m_waiters;
    kick();
    m_signalled.wait(m_mutex);
    --m_waiters;
}

void PulseThreadLoop::signal() {
    m_signalled.notify_all();
}

void PulseThreadLoop::catchUp() {
    const unsigned long long ticket = ++m_catchUpsAsked;
    ++m_waiters;
    kick();
    // The loop may be blocked in a poll with no time limit.
    pa_mainloop_wakeup(m_loop);
    while (m_catchUpsDone < ticket && !m_quit)
        m_caughtUp.wait(m_mutex);
    --m_waiters;
}

bool PulseThreadLoop::inThread() const {
    return std::this_thread::get_id() == m_threadId;
}

void PulseThreadLoop::kick() {
    if (m_kickFd < 0 || m_kickPending.exchange(true))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_kickFd, &one, sizeof one);
}

void PulseThreadLoop::run() {
    // Signals belong to the program's main thread, as with libpulse's own
    // threaded loop.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), m_name);

    std::unique_lock lock(m_mutex);
    int rounds = 0;
    while (!m_quit) {
        const unsigned long long asked = m_catchUpsAsked;
        const int dispatched = pa_mainloop_iterate(m_loop, 1, nullptr);
        if (dispatched < 0)
            break;
        if (asked > m_catchUpsDone) {
            if (dispatched == 0 || ++rounds >= longestCatchUpRounds) {
                m_catchUpsDone = asked;
                rounds = 0;
                m_caughtUp.notify_all();
            }
        }
    }
    // Ended by a stop or a failed poll: nobody may wait for a catch-up now.
    m_quit = true;
    m_catchUpsDone = m_catchUpsAsked;
    m_caughtUp.notify_all();
}

int PulseThreadLoop::poll(pollfd* fds, unsigned long count, int timeout, void* self) {
    // Entered with the lock held once, by run().
    auto* loop = static_cast<PulseThreadLoop*>(self);
    const bool catchingUp = loop->m_catchUpsAsked > loop->m_catchUpsDone;
    const bool holdOff = !catchingUp && loop->m_waiters == 0 && loop->m_readInterval.count() > 0 &&
                         loop->m_mayHoldOff && loop->m_mayHoldOff();
    if (catchingUp)
        timeout = 0;
    loop->m_mutex.unlock();
    int ready = 0;
    if (holdOff) {
        ready = loop->pollHoldingOff(fds, count, timeout);
    } else {
        loop->m_draining = false;
        ready = ::poll(fds, nfds_t(count), timeout);
    }
    loop->m_mutex.lock();
    return ready;
}

int PulseThreadLoop::pollHoldingOff(pollfd* fds, unsigned long count, int timeout) {
    // After a hold-off everything waiting is taken, round after round (the
    // connection hands over one message per round), before the next one.
    if (m_draining) {
        const int ready = ::poll(fds, nfds_t(count), 0);
        if (ready != 0)
            return ready;
        m_draining = false;
    }
    const auto started = SteadyClock::now();
    const auto until = m_lastDrain + m_readInterval;
    if (started < until && m_kickFd >= 0) {
        auto nap = std::chrono::ceil<std::chrono::milliseconds>(until - started).count();
        if (timeout >= 0)
            nap = std::min<long long>(nap, timeout);
        if (nap > 0) {
            // Only a kick ends the nap early; what the server sends waits.
            pollfd kick{m_kickFd, POLLIN, 0};
            if (::poll(&kick, 1, int(nap)) > 0) {
                std::uint64_t value = 0;
                [[maybe_unused]] const auto taken = read(m_kickFd, &value, sizeof value);
                m_kickPending = false;
            }
            if (timeout >= 0) {
                const auto napped = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        SteadyClock::now() - started)
                                        .count();
                timeout = int(std::max<long long>(0, timeout - napped));
            }
        }
    }
    const int ready = ::poll(fds, nfds_t(count), timeout);
    if (ready > 0) {
        m_draining = true;
        m_lastDrain = SteadyClock::now();
    }
    return ready;
}

} // namespace penlow
