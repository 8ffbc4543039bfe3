#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace penlow::fake {

/// A notification service on the session bus (DBUS_SESSION_BUS_ADDRESS), on
/// a connection of its own so that the code under test reaches it through
/// the real bus. Owns org.freedesktop.Notifications while it lives: tests
/// that make one must not run beside each other on one bus.
class FakeNotificationDaemon : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    /// One Notify call as received.
    struct Sent {
        uint id;
        QString appName;
        uint replacesID;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };

    explicit FakeNotificationDaemon(QStringList capabilities = {QStringLiteral("actions"),
                                                                QStringLiteral("body")});
    ~FakeNotificationDaemon() override;

    /// Whether it owns the service name and serves the object.
    bool isRegistered() const { return m_registered; }
    /// Every Notify call so far, oldest first.
    const std::vector<Sent>& sent() const { return m_sent; }
    /// Ids given to notifications that are still open.
    const std::vector<uint>& open() const { return m_open; }

    /// The next Notify calls answer with this D-Bus error instead.
    void refuseWith(const QString& errorName, const QString& message);
    /// The member clicks: ActionInvoked(id, action), then the notification
    /// closes as dismissed by the member.
    void click(uint id, const QString& action = QStringLiteral("default"));
    /// The member closes the notification without opening it.
    void dismiss(uint id);

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesID, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    void emitSignal(const QString& name, const QVariantList& arguments);
    void close(uint id, uint reason);

    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
    QStringList m_capabilities;
    std::optional<std::pair<QString, QString>> m_refusal;
    std::vector<Sent> m_sent;
    std::vector<uint> m_open;
    uint m_nextID = 1;
};

} // namespace penlow::fake
