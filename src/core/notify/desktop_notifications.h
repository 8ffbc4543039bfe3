#pragma once

#include "notify/notify_desktop_notification.h"
#include "platform/notification_center.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>

#include <functional>

namespace penlow {

class Defaults;

/// Who a notification was posted for, kept with it so that a click acts for
/// that organisation and member session even after the member switched.
struct NotifyPostedBy {
    /// The feed model's session key of the posting member.
    QString session;
    /// That organisation's inbox: where a click without a usable link goes,
    /// and the base of relative links.
    QUrl inbox;
};

/// Posts feed items (and the subscriptions' alerts) as desktop notifications.
/// One per application, on the main thread; the centre and the settings must
/// outlive it.
class DesktopNotifications {
public:
    /// User-info keys of a posted feed item.
    static const QString idKey;
    static const QString linkKey;
    static const QString sessionKey;
    static const QString inboxKey;

    DesktopNotifications(NotificationCenter& center, const Defaults& defaults);

    /// Whether the desktop shows notifications at all. Never throws.
    QCoro::Task<NotificationAuthorization> authorization();

    /// Shows one feed item as the notification "notify-<id>". Throws
    /// CancellationError when `canDeliver` says no (before or after the
    /// authorisation check) or the "desktopNotifications" setting is false;
    /// DesktopNotificationsOff when no notification service runs; the
    /// centre's NotificationCenterError when the service refuses.
    QCoro::Task<void> post(NotifyDesktopNotification item, std::function<bool()> canDeliver,
                           NotifyPostedBy postedBy);

    /// The request `post` hands to the centre.
    static NotificationRequest request(const NotifyDesktopNotification& item,
                                       const NotifyPostedBy& postedBy);

private:
    QPointer<NotificationCenter> m_center;
    const Defaults& m_defaults;
};

} // namespace penlow
