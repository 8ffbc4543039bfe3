#pragma once

#include <functional>

struct pa_mainloop_api;
struct pa_time_event;
struct timeval;

namespace penlow {

/// A one-shot timer on libpulse's mainloop for coming back after a loss: each
/// attempt waits twice as long as the one before (250 ms, doubling to 4 s)
/// until `reset()`. Used on the mainloop thread or with its lock held.
class PulseRetryTimer {
public:
    /// `fire` runs on the mainloop thread when a scheduled attempt is due.
    explicit PulseRetryTimer(std::function<void()> fire);
    PulseRetryTimer(const PulseRetryTimer&) = delete;
    PulseRetryTimer& operator=(const PulseRetryTimer&) = delete;

    /// Schedules the next attempt on `api`; nothing while one is scheduled.
    void schedule(pa_mainloop_api* api);
    /// Drops a scheduled attempt. Call it while the mainloop still exists:
    /// the destructor leaves the mainloop alone.
    void cancel();
    /// The next attempt waits the shortest time again (the connection is back).
    void reset() { m_delayMs = 0; }

private:
    static void callback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                         void* self);

    std::function<void()> m_fire;
    pa_mainloop_api* m_api = nullptr;
    pa_time_event* m_event = nullptr;
    int m_delayMs = 0;
};

} // namespace penlow
