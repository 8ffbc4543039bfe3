/*
 * Posts notifications to the desktop notification center after a series of checks. It first
 * confirms that the caller still wants delivery and that the center still exists. It then checks
 * that notifications are authorized and not turned off in the settings. The center is held through
 * a QPointer, so a destroyed center reads as denied or as a cancellation. request turns an item
 * into a center request whose user info carries the item's id, link, session and inbox under the
 * fixed keys.
 */
#include "notify/desktop_notifications.h"

#include "notify/desktop_notifications_off.h"
#include "notify/notify_defaults_store.h"
#include "platform/defaults.h"

namespace penlow {

// The user-info keys that request writes under.
const QString DesktopNotifications::idKey = QStringLiteral("id");
const QString DesktopNotifications::linkKey = QStringLiteral("link");
const QString DesktopNotifications::sessionKey = QStringLiteral("session");
const QString DesktopNotifications::inboxKey = QStringLiteral("inbox");

DesktopNotificationsOff::DesktopNotificationsOff()
    : PenlowError(QStringLiteral("Desktop notifications are off.")) {
}

DesktopNotifications::DesktopNotifications(NotificationCenter& center, const Defaults& defaults)
    : m_center(&center)
    , m_defaults(defaults) {
}

QCoro::Task<NotificationAuthorization> DesktopNotifications::authorization() {
    // A center that no longer exists reads as denied.
    const QPointer<NotificationCenter> center = m_center;
    if (!center)
        co_return NotificationAuthorization::denied;
    co_return co_await center->authorization();
}

QCoro::Task<void> DesktopNotifications::post(NotifyDesktopNotification item,
                                             std::function<bool()> canDeliver,
                                             NotifyPostedBy postedBy) {
    // Local copies are taken before any await, so the later checks do not go through this object's
    // members.
    const QPointer<NotificationCenter> center = m_center;
    const Defaults& defaults = m_defaults;
    if (!canDeliver())
        throw CancellationError();
    if (!center)
        throw CancellationError();
    // Authorization has three outcomes here: not authorized means notifications are off, and a
    // cancelled caller or a lost center is a cancellation.
    const NotificationAuthorization status = co_await center->authorization();
    if (status != NotificationAuthorization::authorized)
        throw DesktopNotificationsOff();
    // Both are checked again, because the caller or the center may have gone while authorization
    // was awaited.
    if (!canDeliver() || !center)
        throw CancellationError();
    // Turning desktop notifications off in the settings counts as a cancellation, not as
    // notifications being off.
    if (defaults.boolean(NotifyDefaultsStore::desktopNotificationsKey) == false)
        throw CancellationError();
    try {
        co_await center->add(request(item, postedBy));
    } catch (const NotificationCenterError& refusal) {
        // The service went away between the check and the post.
        if (refusal.kind() == NotificationCenterError::Kind::unavailable)
            throw DesktopNotificationsOff();
        throw;
    }
}

NotificationRequest DesktopNotifications::request(const NotifyDesktopNotification& item,
                                                  const NotifyPostedBy& postedBy) {
    NotificationRequest request;
    // The prefix keeps these identifiers apart, so item id "42" becomes "notify-42".
    request.identifier = QStringLiteral("notify-") + item.id;
    request.title = item.title;
    request.body = item.body;
    request.sound = item.sound;
    request.userInfo.insert(idKey, item.id);
    // The link key is written only when the item has a link, while session and inbox are always
    // written.
    if (item.link)
        request.userInfo.insert(linkKey, *item.link);
    request.userInfo.insert(sessionKey, postedBy.session);
    request.userInfo.insert(inboxKey, postedBy.inbox);
    return request;
}

} // namespace penlow
