#pragma once

#include <QDateTime>
#include <QStringList>

#include <optional>

namespace penlow {

/// What the feed model keeps between runs. Every read goes to the backing
/// store; every write replaces the whole value.
class NotifyFeedStore {
public:
    virtual ~NotifyFeedStore() = default;

    /// Ids of the items already shown, oldest first.
    virtual QStringList shownIDs() const = 0;
    virtual void setShownIDs(const QStringList& ids) = 0;
    /// The newest creation time of an item shown so far; none before the first.
    virtual std::optional<QDateTime> shownCreatedAtWatermark() const = 0;
    /// None removes the stored value.
    virtual void setShownCreatedAtWatermark(const std::optional<QDateTime>& watermark) = 0;
    /// The member's choice to get desktop notifications.
    virtual bool desktopNotifications() const = 0;
    virtual void setDesktopNotifications(bool on) = 0;
};

} // namespace penlow
