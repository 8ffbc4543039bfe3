/*
 * Maps each NotifyFeedStore value onto one key in Defaults, reading and writing straight through
 * without holding a copy, so every call sees the latest stored value.
 */
#include "notify/notify_defaults_store.h"

#include "platform/defaults.h"

namespace penlow {

const QString NotifyDefaultsStore::shownIDsKey = QStringLiteral("notifyShownIDs");
const QString NotifyDefaultsStore::watermarkKey = QStringLiteral("notifyShownCreatedAtWatermark");
const QString NotifyDefaultsStore::desktopNotificationsKey = QStringLiteral("desktopNotifications");

NotifyDefaultsStore::NotifyDefaultsStore(Defaults& defaults)
    : m_defaults(defaults) {
}

QStringList NotifyDefaultsStore::shownIDs() const {
    // A missing list reads as empty.
    return m_defaults.stringArray(shownIDsKey).value_or(QStringList());
}

void NotifyDefaultsStore::setShownIDs(const QStringList& ids) {
    m_defaults.setStringArray(shownIDsKey, ids);
}

std::optional<QDateTime> NotifyDefaultsStore::shownCreatedAtWatermark() const {
    return m_defaults.date(watermarkKey);
}

void NotifyDefaultsStore::setShownCreatedAtWatermark(const std::optional<QDateTime>& watermark) {
    // An absent or invalid date removes the key instead of storing it, so a later read returns no
    // watermark.
    if (watermark && watermark->isValid())
        m_defaults.setDate(watermarkKey, *watermark);
    else
        m_defaults.remove(watermarkKey);
}

bool NotifyDefaultsStore::desktopNotifications() const {
    // A missing value means on, so notifications stay on until the member turns them off.
    return m_defaults.boolean(desktopNotificationsKey).value_or(true);
}

void NotifyDefaultsStore::setDesktopNotifications(bool on) {
    m_defaults.setBoolean(desktopNotificationsKey, on);
}

} // namespace penlow
