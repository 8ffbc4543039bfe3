/*
 * Lets the first start own serviceName on the given bus, with this object exported at objectPath;
 * org.freedesktop.Application calls to it all emit `activated`. claim must succeed before those
 * slots can be reached; activateRunning is what a later start calls instead. The destructor
 * releases the object and the name, but only when claim took them.
 */
#include "app/shell/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace penlow {

const QString SingleInstance::serviceName = QStringLiteral("com.corvane.penlow");
const QString SingleInstance::objectPath = QStringLiteral("/com/corvane/penlow");

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {
}

SingleInstance::~SingleInstance() {
    if (m_claimed) {
        m_bus.unregisterObject(objectPath);
        m_bus.unregisterService(serviceName);
    }
}

bool SingleInstance::claim() {
    // Without a bus connection there is nothing to claim.
    if (!m_bus.isConnected())
        return false;
    // The object first, so a second start that sees the name can call it.
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots))
        return false;
    const auto reply =
        m_bus.interface()->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    // Queueing and replacement are both refused, so any reply other than ServiceRegistered means
    // another instance holds the name.
    m_claimed = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!m_claimed)
        m_bus.unregisterObject(objectPath);
    return m_claimed;
}

bool SingleInstance::activateRunning(QDBusConnection bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName, objectPath, QStringLiteral("org.freedesktop.Application"),
        QStringLiteral("Activate"));
    call << QVariantMap();
    // Blocks for at most 5000 ms; an error reply or a timeout gives false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Each of the three interface methods ignores its arguments and raises the same signal.
void SingleInstance::Activate(const QVariantMap&) {
    Q_EMIT activated();
}

void SingleInstance::Open(const QStringList&, const QVariantMap&) {
    Q_EMIT activated();
}

void SingleInstance::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {
    Q_EMIT activated();
}

} // namespace penlow
