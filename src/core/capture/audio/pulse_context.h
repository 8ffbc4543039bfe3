#pragma once

#include "capture/audio/pulse_retry_timer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

struct pa_context;
struct pa_mainloop_api;

namespace penlow {

class PulseThreadLoop;

/// One connection to the audio server, driven by a thread of its own.
///
/// Everything libpulse calls back runs on that thread ("the mainloop thread").
/// Other threads touch libpulse objects only while holding the lock
/// (`PulseLock`), and never wait on the mainloop thread from itself.
/// When an established connection is lost (the server restarts), the context
/// reconnects by itself and tells its listeners when it is ready again.
///
/// While the connection is ready and every listener is settled, what the
/// server sends is read once per `readInterval` rather than packet by packet
/// (a server may send one every few milliseconds whatever fragment size was
/// asked for).
class PulseContext {
public:
    /// Told about the connection, on the mainloop thread with the lock held.
    class Listener {
    public:
        /// The connection is ready again after it was lost.
        virtual void contextReady() = 0;
        /// The default devices, or the set of devices, may have changed.
        virtual void devicesChanged() = 0;
        /// Whether nothing of the listener waits for an answer of the server,
        /// so that reading may wait for the next interval.
        virtual bool settled() const = 0;

    protected:
        ~Listener() = default;
    };

    /// Nothing is contacted yet. `applicationName` is what sound settings show;
    /// `server` is a server address, empty for the session's own server.
    explicit PulseContext(QString applicationName, QString server = {});
    /// How long audio may wait in the connection while everything is settled:
    /// one tick of the pipeline.
    static constexpr std::chrono::milliseconds readInterval{100};
    /// Disconnects and stops the mainloop thread. Not on the mainloop thread.
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    /// Starts the mainloop thread and connects, without ever starting a server
    /// of its own: a missing server fails at once. Blocks until ready; throws
    /// AudioServerError (stage connecting). Not on the mainloop thread.
    void connect();

    /// The live connection, or null while it is being re-established. Lock held.
    pa_context* handle() const { return m_ready ? m_context : nullptr; }
    /// The mainloop's API, for timers. Lock held.
    pa_mainloop_api* api() const;

    void lock();
    void unlock();
    /// Waits for `signal()`; lock held, not on the mainloop thread.
    void wait();
    /// Wakes every `wait()`; lock held.
    void signal();
    /// Takes in and dispatches everything the server has already sent, then
    /// returns; lock held, not on the mainloop thread.
    void catchUp();
    /// True on libpulse's thread.
    bool inMainloopThread() const;

    /// Registers `listener` for reconnection and device events. Lock held.
    void addListener(Listener* listener);
    /// Unregisters `listener`; no call reaches it afterwards. Lock held.
    void removeListener(Listener* listener);

private:
    static void stateCallback(pa_context* context, void* self);
    bool everyoneSettled() const;
    void serverEvent(int type);
    void startConnecting();
    void dropContext();

    QString m_applicationName;
    QByteArray m_server;
    std::unique_ptr<PulseThreadLoop> m_mainloop;
    pa_context* m_context = nullptr;
    PulseRetryTimer m_retry;
    bool m_ready = false;
    bool m_everReady = false;
    bool m_closing = false;
    std::vector<Listener*> m_listeners;
};

/// Holds the mainloop lock of a context for a scope.
class PulseLock {
public:
    explicit PulseLock(PulseContext& context)
        : m_context(context) {
        m_context.lock();
    }
    ~PulseLock() { m_context.unlock(); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    PulseContext& m_context;
};

} // namespace penlow
