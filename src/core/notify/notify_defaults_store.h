#pragma once

#include "notify/notify_feed_store.h"

namespace penlow {

class Defaults;

/// The feed state in the application's settings, under keys that are not
/// scoped by organisation or member. A missing value, or one of another type,
/// reads as the default: no ids, no watermark, notifications on.
class NotifyDefaultsStore final : public NotifyFeedStore {
public:
    static const QString shownIDsKey;
    static const QString watermarkKey;
    /// Also read directly by `DesktopNotifications` before each post.
    static const QString desktopNotificationsKey;

    /// `defaults` must outlive the store.
    explicit NotifyDefaultsStore(Defaults& defaults);

    QStringList shownIDs() const override;
    void setShownIDs(const QStringList& ids) override;
    std::optional<QDateTime> shownCreatedAtWatermark() const override;
    void setShownCreatedAtWatermark(const std::optional<QDateTime>& watermark) override;
    bool desktopNotifications() const override;
    void setDesktopNotifications(bool on) override;

private:
    Defaults& m_defaults;
};

} // namespace penlow
