#pragma once

#include "base/error.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <deque>

class QDBusMessage;

namespace penlow {

/// Whether the desktop shows notifications at all.
enum class NotificationAuthorization {
    denied,     ///< no notification service on the session bus
    authorized, ///< a notification service runs, or the bus can start one
};

/// One notification to show.
struct NotificationRequest {
    /// The application's name for it; a request with the identifier of a
    /// notification still on screen replaces that one.
    QString identifier;
    /// Plain text: never read as markup.
    QString title;
    /// Plain text: never read as markup.
    QString body;
    /// Plays the desktop's sound for a new message; otherwise the
    /// notification asks for silence.
    bool sound = false;
    /// Kept in this process and handed back with every response.
    QVariantMap userInfo;
};

/// What the member did with a notification this centre posted.
struct NotificationResponse {
    /// The member opened the notification (clicked it).
    static const QString defaultAction;
    /// The member closed it without opening it.
    static const QString dismissAction;

    QString identifier;
    QString actionIdentifier;
    QVariantMap userInfo;
};

/// The desktop's notification service refused or failed a request.
class NotificationCenterError : public Error {
public:
    enum class Kind {
        unavailable, ///< no notification service answers on the bus
        notAllowed,  ///< the bus or the service does not let this program notify
        failed,      ///< any other failure of the service or the bus
    };
    NotificationCenterError(Kind kind, QString dbusName, const QString& dbusMessage);
    Kind kind() const { return m_kind; }
    /// The D-Bus error name, e.g. "org.freedesktop.DBus.Error.ServiceUnknown".
    const QString& dbusName() const { return m_dbusName; }
    QString typeName() const override { return QStringLiteral("penlow.NotificationCenterError"); }

private:
    Kind m_kind;
    QString m_dbusName;
};

/// Desktop notifications over org.freedesktop.Notifications: posts with a
/// "default" action, and reports clicks (ActionInvoked) and dismissals
/// (NotificationClosed) of its own notifications as responses. Lives on the
/// thread that made it; every bus call is asynchronous.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static const QString serviceName;
    static const QString objectPath;
    static const QString interfaceName;

    /// `applicationName` is sent as the notifications' application name.
    explicit NotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QString applicationName = QStringLiteral("Corvane Penlow"),
                                QObject* parent = nullptr);
    ~NotificationCenter() override;

    /// Authorised when a notification service owns its name on the bus or
    /// the bus can start one. Never throws.
    QCoro::Task<NotificationAuthorization> authorization();
    /// Shows the notification. The body is escaped when the service reads
    /// markup in it; the title never is.
    /// Throws NotificationCenterError, or CancellationError when the centre
    /// is destroyed meanwhile.
    QCoro::Task<void> add(NotificationRequest request);

signals:
    /// The member clicked (`defaultAction`) or dismissed (`dismissAction`) a
    /// notification of this centre, or chose another of its actions.
    void responded(const penlow::NotificationResponse& response);

private slots:
    void onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    struct Posted {
        /// The unique bus name of the service that took it: ids count anew
        /// when the service restarts.
        QString server;
        uint serverID;
        QString identifier;
        QVariantMap userInfo;
        bool open;
    };
    Posted* find(const QString& server, uint serverID);
    uint openServerID(const QString& identifier) const;
    void remember(Posted posted);

    QDBusConnection m_bus;
    QString m_applicationName;
    /// Newest last; closed ones are kept a while for an action that arrives
    /// after the close.
    std::deque<Posted> m_posted;
};

} // namespace penlow

Q_DECLARE_METATYPE(penlow::NotificationResponse)
