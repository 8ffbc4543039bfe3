#pragma once

#include "platform/notification_center.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace penlow {

/// What a click on a feed notification does: open the item's link, or the
/// organisation's inbox, then mark the item read.
class NotificationClick {
public:
    /// The current organisation's inbox; none when the application model is gone.
    using Inbox = std::function<std::optional<QUrl>()>;
    /// Opens an address in the member's browser; false when nothing opened it.
    using Open = std::function<bool(const QUrl&)>;
    /// Marks items read for the member session that posted them (none: the
    /// current one).
    using MarkRead =
        std::function<QCoro::Task<void>(QStringList ids, std::optional<QString> postedBy)>;

    /// The member's response to a notification: only the default action (a
    /// click) does anything; a dismissal or any other action is ignored.
    static QCoro::Task<void> didReceive(NotificationResponse response, Inbox inbox, Open open,
                                        MarkRead markRead);
    /// A click on a feed notification. A notification without a text "id"
    /// (not a feed item) and a click while there is no inbox change nothing.
    /// Relative links resolve against the inbox of the organisation that
    /// posted the item; it is marked read for the session that posted it.
    static QCoro::Task<void> handleNotificationClick(QVariantMap userInfo, Inbox inbox, Open open,
                                                     MarkRead markRead);
    /// `link` resolved against `inbox` when the result is an http or https
    /// address with a host; `inbox` otherwise.
    static QUrl destination(const std::optional<QString>& link, const QUrl& inbox);
};

/// The notification centre's responses, handled as they come: each one runs
/// `NotificationClick::didReceive` and then reports `handled`.
class NotificationClickHandler : public QObject {
    Q_OBJECT
public:
    NotificationClickHandler(NotificationCenter& center, NotificationClick::Inbox inbox,
                             NotificationClick::Open open, NotificationClick::MarkRead markRead,
                             QObject* parent = nullptr);

signals:
    /// The response has been dealt with (opened and marked, or ignored).
    void handled(const penlow::NotificationResponse& response);

private:
    QCoro::Task<void> respond(NotificationResponse response);

    NotificationClick::Inbox m_inbox;
    NotificationClick::Open m_open;
    NotificationClick::MarkRead m_markRead;
};

} // namespace penlow
