/*
 * Keeps one libpulse connection on its own mainloop thread. `connect` starts that thread, creates
 * the context and waits until `stateCallback`, which runs on the mainloop thread, reports ready or
 * failure and signals. Once the connection has been ready at least once, a context that fails is
 * dropped and the retry timer calls `startConnecting` again; listeners get `contextReady` when it
 * is back. Server, sink and source events reach listeners as `devicesChanged`, and
 * `everyoneSettled` tells the loop when it may read once per interval.
 */
#include "capture/audio/pulse_context.h"

#include "base/log.h"
#include "capture/audio/audio_server_error.h"
#include "capture/audio/pulse_thread_loop.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <algorithm>

namespace penlow {

PulseContext::PulseContext(QString applicationName, QString server)
    : m_applicationName(std::move(applicationName))
    , m_server(server.toUtf8())
    , m_retry([this] {
        // A retry that fires after destruction has begun must not open a new context.
        if (!m_closing)
            startConnecting();
    }) {
}

PulseContext::~PulseContext() {
    // Without `connect()` there is no thread and no context to drop.
    if (!m_mainloop)
        return;
    {
        PulseLock lock(*this);
        // Set under the lock before the context is dropped, so neither `stateCallback` nor the
        // retry schedules another attempt.
        m_closing = true;
        m_retry.cancel();
        dropContext();
    }
    // The thread is stopped only after the lock is released, because `PulseLock`'s unlock still
    // goes through `m_mainloop`.
    m_mainloop.reset();
}

void PulseContext::connect() {
    if (!m_mainloop) {
        auto loop = std::make_unique<PulseThreadLoop>("penlow-audio", readInterval,
                                                      [this] { return everyoneSettled(); });
        if (!loop->valid() || !loop->start())
            throw AudioServerError(AudioServerError::Stage::connecting, PA_ERR_INTERNAL);
        m_mainloop = std::move(loop);
    }
    PulseLock lock(*this);
    if (m_ready)
        return;
    startConnecting();
    for (;;) {
        if (m_ready)
            return;
        // Before the first success, `startConnecting` schedules no retry. A context that could not
        // be created, or one that failed, therefore ends the wait here.
        if (!m_context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
            const int code = m_context ? pa_context_errno(m_context) : PA_ERR_CONNECTIONREFUSED;
            dropContext();
            throw AudioServerError(AudioServerError::Stage::connecting,
                                   code == PA_OK ? PA_ERR_CONNECTIONREFUSED : code);
        }
        wait();
    }
}

pa_mainloop_api* PulseContext::api() const {
    return m_mainloop->api();
}

void PulseContext::lock() {
    m_mainloop->lock();
}

void PulseContext::unlock() {
    m_mainloop->unlock();
}

void PulseContext::wait() {
    m_mainloop->wait();
}

void PulseContext::signal() {
    m_mainloop->signal();
}

void PulseContext::catchUp() {
    m_mainloop->catchUp();
}

bool PulseContext::inMainloopThread() const {
    return m_mainloop && m_mainloop->inThread();
}

bool PulseContext::everyoneSettled() const {
    // A reconnection, and every lookup and stream start, goes at the pace of
    // the server's answers.
    if (!m_ready || m_closing)
        return false;
    // With no listeners, `all_of` is true: a ready connection with nothing registered reads once
    // per interval.
    return std::all_of(m_listeners.begin(), m_listeners.end(),
                       [](const Listener* listener) { return listener->settled(); });
}

void PulseContext::addListener(Listener* listener) {
    // Duplicates are ignored, so each listener is told each event once.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void PulseContext::removeListener(Listener* listener) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

void PulseContext::startConnecting() {
    pa_proplist* properties = pa_proplist_new();
    const QByteArray name = m_applicationName.toUtf8();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name.constData());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, bundleIdentifier);
    m_context = pa_context_new_with_proplist(api(), name.constData(), properties);
    pa_proplist_free(properties);
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, &PulseContext::stateCallback, this);
    // Never spawn a server: the member's sound system is theirs to start.
    if (pa_context_connect(m_context, m_server.isEmpty() ? nullptr : m_server.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Only on reconnection. On the first attempt, the failed state makes `connect()` throw
        // instead.
        if (m_everReady) {
            dropContext();
            if (!m_closing)
                m_retry.schedule(api());
        }
    }
}

void PulseContext::dropContext() {
    m_ready = false;
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

void PulseContext::stateCallback(pa_context* handle, void* self) {
    auto* context = static_cast<PulseContext*>(self);
    const pa_context_state_t state = pa_context_get_state(handle);
    if (state == PA_CONTEXT_READY) {
        // Read before `m_everReady` is set, so the first ready state is not announced as a
        // reconnection.
        const bool reconnected = context->m_everReady;
        context->m_ready = true;
        context->m_everReady = true;
        context->m_retry.reset();
        pa_context_set_subscribe_callback(
            handle,
            [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
                static_cast<PulseContext*>(self)->serverEvent(int(type));
            },
            context);
        const auto mask = pa_subscription_mask_t(
            PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
        if (pa_operation* operation = pa_context_subscribe(handle, mask, nullptr, nullptr))
            pa_operation_unref(operation);
        if (reconnected) {
            // Iterates over a copy, so a listener may add or remove listeners from inside the
            // call.
            const auto listeners = context->m_listeners;
            for (Listener* listener : listeners)
                listener->contextReady();
        }
    } else if (!PA_CONTEXT_IS_GOOD(state) && context->m_everReady && !context->m_closing) {
        // The server went away mid-call: keep trying until it is back.
        context->dropContext();
        context->m_retry.schedule(context->api());
    }
    // Signals on every state change, failures included, so that `connect()`'s wait re-checks the
    // state.
    context->signal();
}

void PulseContext::serverEvent(int type) {
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // For example, a volume change on a sink is a sink CHANGE and is ignored. A sink or source
    // that appears or goes away passes, and so does any server event, such as a new default
    // device.
    const bool relevant =
        facility == PA_SUBSCRIPTION_EVENT_SERVER ||
        ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
         kind != PA_SUBSCRIPTION_EVENT_CHANGE);
    if (!relevant)
        return;
    const auto listeners = m_listeners;
    for (Listener* listener : listeners)
        listener->devicesChanged();
}

} // namespace penlow
