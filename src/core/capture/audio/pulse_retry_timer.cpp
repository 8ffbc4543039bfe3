/*
 * Runs a retry action once on a libpulse mainloop after a delay that grows per attempt. schedule()
 * arms one time event and keeps the api so cancel() can free it; the callback frees its event and
 * clears it before firing, so the action may schedule again.
 */
#include "capture/audio/pulse_retry_timer.h"

#include <pulse/mainloop-api.h>
#include <pulse/timeval.h>

#include <algorithm>

namespace penlow {

namespace {

constexpr int firstDelayMs = 250;
constexpr int longestDelayMs = 4000;

} // namespace

PulseRetryTimer::PulseRetryTimer(std::function<void()> fire)
    : m_fire(std::move(fire)) {
}

void PulseRetryTimer::schedule(pa_mainloop_api* api) {
    if (m_event)
        return;
    // Starting from zero, the delays run 250, 500, 1000, 2000, 4000 ms, then stay at 4000 until
    // reset().
    m_delayMs = m_delayMs == 0 ? firstDelayMs : std::min(m_delayMs * 2, longestDelayMs);
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(m_delayMs) * PA_USEC_PER_MSEC);
    m_api = api;
    m_event = api->time_new(api, &when, &PulseRetryTimer::callback, this);
}

void PulseRetryTimer::cancel() {
    if (m_event)
        m_api->time_free(m_event);
    m_event = nullptr;
}

void PulseRetryTimer::callback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                               void* self) {
    auto* timer = static_cast<PulseRetryTimer*>(self);
    api->time_free(event);
    timer->m_event = nullptr;
    timer->m_fire();
}

} // namespace penlow
