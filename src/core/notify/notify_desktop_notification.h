#pragma once

#include <QString>

#include <optional>

namespace penlow {

/// One feed item as the feed model hands it to the notifier.
struct NotifyDesktopNotification {
    QString id;
    QString title;
    QString body;
    /// The item's link as the service sent it.
    std::optional<QString> link;
    /// Whether the notification plays the default sound ("interrupt" items).
    bool sound = false;

    friend bool operator==(const NotifyDesktopNotification&,
                           const NotifyDesktopNotification&) = default;
};

} // namespace penlow
