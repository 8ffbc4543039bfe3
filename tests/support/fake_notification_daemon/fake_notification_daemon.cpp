/*
 * Serves the desktop Notifications interface on a private session-bus connection. The constructor
 * connects under a unique name, exports the slots and claims the service name, and the destructor
 * undoes all of that. Notify records every call and keeps the list of open ids. click, dismiss and
 * CloseNotification remove an id from that list and emit NotificationClosed with a reason. A
 * failed registration throws nothing and shows only through isRegistered().
 */
#include "fake_notification_daemon/fake_notification_daemon.h"

#include <QDBusMessage>

#include <algorithm>
#include <atomic>

namespace penlow::fake {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

// The counter is atomic, so daemons created on different threads still get distinct connection
// names. Without unique names, connectToBus would hand back a connection that already exists.
QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("penlow-fake-notifications-%1").arg(++counter);
}

} // namespace

FakeNotificationDaemon::FakeNotificationDaemon(QStringList capabilities)
    : m_connectionName(nextConnectionName())
    , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    , m_capabilities(std::move(capabilities)) {
    // The && chain stops at the first failure, so the service name is claimed only once the object
    // has been exported.
    m_registered = m_bus.isConnected() &&
                   m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots) &&
                   m_bus.registerService(serviceName);
}

// Unregistering needs a live connection, but disconnectFromBus always runs so that the named
// connection is released.
FakeNotificationDaemon::~FakeNotificationDaemon() {
    if (m_bus.isConnected()) {
        m_bus.unregisterService(serviceName);
        m_bus.unregisterObject(objectPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Nothing resets m_refusal, so every later Notify on this daemon is refused.
void FakeNotificationDaemon::refuseWith(const QString& errorName, const QString& message) {
    m_refusal.emplace(errorName, message);
}

// ActionInvoked is sent even for an id that isn't open, but close() then does nothing for it.
// Reason 2 is the notification spec's code for dismissed by the user.
void FakeNotificationDaemon::click(uint id, const QString& action) {
    emitSignal(QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), action});
    close(id, 2);
}

void FakeNotificationDaemon::dismiss(uint id) {
    close(id, 2);
}

QStringList FakeNotificationDaemon::GetCapabilities() {
    return m_capabilities;
}

// Replacement happens only when replacesID is currently open. With ids 1 and 2 open, replacesID 2
// returns 2 and adds nothing, while replacesID 0 or 5 returns a fresh id, 3. When refused, the
// caller receives the error reply, not the 0.
uint FakeNotificationDaemon::Notify(const QString& appName, uint replacesID, const QString&,
                                    const QString& summary, const QString& body,
                                    const QStringList& actions, const QVariantMap& hints,
                                    int expireTimeout) {
    if (m_refusal) {
        sendErrorReply(m_refusal->first, m_refusal->second);
        return 0;
    }
    const bool replaces = std::find(m_open.begin(), m_open.end(), replacesID) != m_open.end();
    const uint id = replaces ? replacesID : m_nextID++;
    if (!replaces)
        m_open.push_back(id);
    m_sent.push_back(Sent{id, appName, replacesID, summary, body, actions, hints, expireTimeout});
    return id;
}

// Reason 3 is the spec's code for closed through a CloseNotification call.
void FakeNotificationDaemon::CloseNotification(uint id) {
    close(id, 3);
}

QString FakeNotificationDaemon::GetServerInformation(QString& vendor, QString& version,
                                                     QString& specVersion) {
    vendor = QStringLiteral("penlow");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

void FakeNotificationDaemon::emitSignal(const QString& name, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, serviceName, name);
    signal.setArguments(arguments);
    m_bus.send(signal);
}

// Unknown or already closed ids are ignored, so no notification is ever reported closed twice.
void FakeNotificationDaemon::close(uint id, uint reason) {
    const auto it = std::find(m_open.begin(), m_open.end(), id);
    if (it == m_open.end())
        return;
    m_open.erase(it);
    emitSignal(QStringLiteral("NotificationClosed"),
               {QVariant::fromValue(id), QVariant::fromValue(reason)});
}

} // namespace penlow::fake
