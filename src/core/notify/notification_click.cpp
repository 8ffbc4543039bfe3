/*
 * Turns responses from the notification centre into actions. The handler object forwards each
 * response signal to didReceive, which passes only default-action clicks on to
 * handleNotificationClick. That reads the posted item's id, link, inbox and session from the user
 * info, picks an address through destination, opens it, then awaits markRead for that one id. Each
 * of the Inbox, Open and MarkRead callbacks may be empty, and its step is then skipped.
 */
#include "notify/notification_click.h"

#include "notify/desktop_notifications.h"

#include <QPointer>

namespace penlow {

QCoro::Task<void> NotificationClick::didReceive(NotificationResponse response, Inbox inbox,
                                                Open open, MarkRead markRead) {
    // Only the default action goes on; the response is taken by value, so its user info can be
    // moved out below.
    if (response.actionIdentifier != NotificationResponse::defaultAction)
        co_return;
    co_await handleNotificationClick(std::move(response.userInfo), std::move(inbox),
                                     std::move(open), std::move(markRead));
}

QCoro::Task<void> NotificationClick::handleNotificationClick(QVariantMap userInfo, Inbox inbox,
                                                             Open open, MarkRead markRead) {
    const QVariant id = userInfo.value(DesktopNotifications::idKey);
    // A missing key gives an invalid QVariant whose type id is not QString, so such notifications
    // end here without opening anything.
    if (id.typeId() != QMetaType::QString)
        co_return;
    std::optional<QString> link;
    const QVariant linkValue = userInfo.value(DesktopNotifications::linkKey);
    if (linkValue.typeId() == QMetaType::QString)
        link = linkValue.toString();

    // An empty Inbox callback counts as no inbox: the click then neither opens nor marks anything
    // read.
    const std::optional<QUrl> current = inbox ? inbox() : std::nullopt;
    if (!current)
        co_return;
    // The organisation that posted the item, not the one chosen since.
    QUrl base = *current;
    const QVariant postedInbox = userInfo.value(DesktopNotifications::inboxKey);
    // Falls back to the current inbox when the posted one is missing, of another type or invalid.
    if (postedInbox.typeId() == QMetaType::QUrl && postedInbox.toUrl().isValid())
        base = postedInbox.toUrl();
    std::optional<QString> postedBy;
    const QVariant session = userInfo.value(DesktopNotifications::sessionKey);
    if (session.typeId() == QMetaType::QString)
        postedBy = session.toString();

    // The result of Open is not looked at: the item is marked read whether or not anything took
    // the address.
    if (open)
        open(destination(link, base));
    QStringList ids;
    ids.append(id.toString());
    if (markRead)
        co_await markRead(std::move(ids), std::move(postedBy));
}

QUrl NotificationClick::destination(const std::optional<QString>& link, const QUrl& inbox) {
    if (!link)
        return inbox;
    // StrictMode makes a malformed link invalid instead of repairing it, and such a link falls
    // back to the inbox.
    const QUrl relative(*link, QUrl::StrictMode);
    if (!relative.isValid())
        return inbox;
    const QUrl resolved = inbox.resolved(relative);
    // The scheme is compared case-insensitively; an absolute http or https link to any host is
    // accepted as it stands.
    const QString scheme = resolved.scheme().toLower();
    if ((scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
        !resolved.host().isEmpty())
        return resolved;
    return inbox;
}

NotificationClickHandler::NotificationClickHandler(NotificationCenter& center,
                                                   NotificationClick::Inbox inbox,
                                                   NotificationClick::Open open,
                                                   NotificationClick::MarkRead markRead,
                                                   QObject* parent)
    : QObject(parent)
    , m_inbox(std::move(inbox))
    , m_open(std::move(open))
    , m_markRead(std::move(markRead)) {
    // The handler is the connection's context, so the connection ends when it is destroyed; the
    // task respond returns is not awaited here, so a response does not wait for earlier ones.
    connect(&center, &NotificationCenter::responded, this,
            [this](const NotificationResponse& response) { respond(response); });
}

QCoro::Task<void> NotificationClickHandler::respond(NotificationResponse response) {
    // The handler may be destroyed while didReceive waits in markRead; the guarded pointer keeps
    // `handled` from being emitted on it, and didReceive gets its own copies of the callbacks.
    const QPointer<NotificationClickHandler> self(this);
    co_await NotificationClick::didReceive(response, m_inbox, m_open, m_markRead);
    if (self)
        emit self->handled(response);
}

} // namespace penlow
