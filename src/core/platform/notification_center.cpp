/*
 * Posts desktop notifications over the freedesktop Notifications D-Bus interface and turns the
 * service's ActionInvoked and NotificationClosed signals back into responses. add asks for the
 * service's capabilities, sends Notify, then records the returned server id in m_posted; the two
 * slots look entries up there by sending service and id, so signals about notifications this
 * centre never posted are ignored. authorization only asks the bus daemon whether the service name
 * is owned or can be started. Failed bus calls become NotificationCenterError, whose kind is
 * derived from the D-Bus error name.
 */
#include "platform/notification_center.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>

namespace penlow {

const QString NotificationResponse::defaultAction = QStringLiteral("default");
const QString NotificationResponse::dismissAction = QStringLiteral("dismiss");

const QString NotificationCenter::serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationCenter::objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString NotificationCenter::interfaceName = QStringLiteral("org.freedesktop.Notifications");

namespace {

// Closed notifications stay known this long (in count) so that an action the
// service reports after the close still finds its notification.
constexpr std::size_t rememberedLimit = 256;
// NotificationClosed reasons of the freedesktop notifications standard.
constexpr uint closedByUser = 2;

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

// Names meaning nobody answers, plus every Spawn.* activation failure, map to unavailable;
// permission refusals map to notAllowed; any other name, including errors of the service itself,
// maps to failed.
NotificationCenterError::Kind kindOf(const QString& name) {
    static const QStringList unavailable{
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
    };
    static const QStringList notAllowed{
        QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
        QStringLiteral("org.freedesktop.DBus.Error.AuthFailed"),
        QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
    };
    if (unavailable.contains(name) ||
        name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return NotificationCenterError::Kind::unavailable;
    if (notAllowed.contains(name))
        return NotificationCenterError::Kind::notAllowed;
    return NotificationCenterError::Kind::failed;
}

NotificationCenterError errorOf(const QDBusMessage& reply) {
    return NotificationCenterError(kindOf(reply.errorName()), reply.errorName(),
                                   reply.errorMessage());
}

QDBusMessage serviceCall(const QString& method) {
    return QDBusMessage::createMethodCall(NotificationCenter::serviceName,
                                          NotificationCenter::objectPath,
                                          NotificationCenter::interfaceName, method);
}

} // namespace

// Falls back to the D-Bus name when the service sent no message, so the error text is not empty.
NotificationCenterError::NotificationCenterError(Kind kind, QString dbusName,
                                                 const QString& dbusMessage)
    : Error(dbusMessage.isEmpty() ? dbusName : dbusMessage)
    , m_kind(kind)
    , m_dbusName(std::move(dbusName)) {
}

NotificationCenter::NotificationCenter(QDBusConnection bus, QString applicationName,
                                       QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_applicationName(std::move(applicationName)) {
    // Filtered by the service name: QtDBus follows its owner, so a signal of
    // any other sender never reaches us.
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"),
                  this, SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

// QDBusConnection removes a connection only when these arguments match the constructor's connect
// calls, so both sets must change together.
NotificationCenter::~NotificationCenter() {
    m_bus.disconnect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.disconnect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"),
                     this, SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

QCoro::Task<NotificationAuthorization> NotificationCenter::authorization() {
    const QDBusConnection bus = m_bus;
    if (!bus.isConnected())
        co_return NotificationAuthorization::denied;

    QDBusMessage hasOwner = QDBusMessage::createMethodCall(busService, busPath, busService,
                                                           QStringLiteral("NameHasOwner"));
    hasOwner << serviceName;
    const QDBusPendingCall ownerCall = bus.asyncCall(hasOwner);
    // An error reply here is not final: the activatable-names check still runs.
    const QDBusMessage owner = co_await ownerCall;
    if (owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toBool())
        co_return NotificationAuthorization::authorized;

    // A desktop may start its notification service on the first call.
    const QDBusMessage activatable = QDBusMessage::createMethodCall(
        busService, busPath, busService, QStringLiteral("ListActivatableNames"));
    const QDBusPendingCall namesCall = bus.asyncCall(activatable);
    const QDBusMessage names = co_await namesCall;
    if (names.type() == QDBusMessage::ReplyMessage &&
        names.arguments().value(0).toStringList().contains(serviceName))
        co_return NotificationAuthorization::authorized;
    // Any error reply ends here as denied rather than an exception.
    co_return NotificationAuthorization::denied;
}

QCoro::Task<void> NotificationCenter::add(NotificationRequest request) {
    // The QPointer turns null if the centre is destroyed while suspended; the bus and name are
    // copied so the calls after each co_await need no members.
    const QPointer<NotificationCenter> self(this);
    const QDBusConnection bus = m_bus;
    const QString applicationName = m_applicationName;

    const QDBusPendingCall capabilitiesCall =
        bus.asyncCall(serviceCall(QStringLiteral("GetCapabilities")));
    const QDBusMessage capabilities = co_await capabilitiesCall;
    if (capabilities.type() != QDBusMessage::ReplyMessage)
        throw errorOf(capabilities);
    if (!self)
        throw CancellationError();

    // Feed text comes from other people: where the service reads markup in
    // the body it must arrive as plain text, never as tags or links. The
    // summary is plain text by the notifications standard in every case (a
    // service that formats it escapes it itself), so escaping it here would
    // show "&amp;" for "&".
    QString body = request.body;
    // The first reply argument is the capability list. With "body-markup", "<a href>" in a body
    // becomes "&lt;a href&gt;" and shows literally.
    if (capabilities.arguments().value(0).toStringList().contains(QLatin1String("body-markup")))
        body = body.toHtmlEscaped();
    // The hints either name the new-message sound or ask for silence, so one of the two is always
    // sent.
    QVariantMap hints;
    if (request.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    // Actions come as key/label pairs. The "default" key is the one the service reports for a
    // click on the notification itself.
    const QStringList actions{NotificationResponse::defaultAction, QStringLiteral("Open")};

    QDBusMessage notify = serviceCall(QStringLiteral("Notify"));
    // Notify arguments: application name, id to replace (0 when no open notification has this
    // identifier, which asks for a new one), empty icon, summary, body, actions, hints, and -1 for
    // the service's own timeout. self is valid here since it was checked after the last await.
    notify << applicationName << self->openServerID(request.identifier) << QString()
           << request.title << body << actions << hints << qint32(-1);
    const QDBusPendingCall notifyCall = bus.asyncCall(notify);
    const QDBusMessage reply = co_await notifyCall;
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw errorOf(reply);
    if (!self)
        throw CancellationError();
    // reply.service() is the service's unique bus name, the same value the signal slots compare
    // against.
    self->remember(Posted{reply.service(), reply.arguments().value(0).toUInt(),
                          std::move(request.identifier), std::move(request.userInfo), true});
}

void NotificationCenter::onActionInvoked(uint id, const QString& actionKey,
                                         const QDBusMessage& message) {
    // Closed entries are still found, so an action reported after its close still produces a
    // response.
    const Posted* posted = find(message.service(), id);
    if (!posted)
        return;
    emit responded(NotificationResponse{posted->identifier, actionKey, posted->userInfo});
}

void NotificationCenter::onNotificationClosed(uint id, uint reason, const QDBusMessage& message) {
    Posted* posted = find(message.service(), id);
    // Only the first close of an open entry counts, so a repeated NotificationClosed cannot emit
    // twice.
    if (!posted || !posted->open)
        return;
    posted->open = false;
    // Only a close by the user is reported as a dismissal; any other reason just marks the entry
    // closed.
    if (reason == closedByUser)
        emit responded(NotificationResponse{posted->identifier, NotificationResponse::dismissAction,
                                            posted->userInfo});
}

NotificationCenter::Posted* NotificationCenter::find(const QString& server, uint serverID) {
    // Searches newest first and requires the same server name, because a restarted service hands
    // out ids from the start again.
    for (auto it = m_posted.rbegin(); it != m_posted.rend(); ++it) {
        if (it->serverID == serverID && it->server == server)
            return &*it;
    }
    return nullptr;
}

uint NotificationCenter::openServerID(const QString& identifier) const {
    for (auto it = m_posted.rbegin(); it != m_posted.rend(); ++it) {
        if (it->open && it->identifier == identifier)
            return it->serverID;
    }
    // 0 tells Notify to create a new notification instead of replacing one.
    return 0;
}

void NotificationCenter::remember(Posted posted) {
    // A replaced notification keeps its server id: the new content wins.
    std::erase_if(m_posted, [&](const Posted& old) {
        return old.serverID == posted.serverID && old.server == posted.server;
    });
    m_posted.push_back(std::move(posted));
    // Keeps at most rememberedLimit entries, dropping the oldest whether open or not: with 256
    // stored and a new id, the push makes 257 and the front one goes.
    while (m_posted.size() > rememberedLimit)
        m_posted.pop_front();
}

} // namespace penlow
