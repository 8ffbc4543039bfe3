#pragma once

#include "base/error.h"

namespace penlow {

/// The desktop shows no notifications: no notification service runs.
/// A PenlowError whose message is "Desktop notifications are off.", told
/// apart by its type rather than its text.
class DesktopNotificationsOff : public PenlowError {
public:
    DesktopNotificationsOff();
    QString typeName() const override { return QStringLiteral("penlow.DesktopNotificationsOff"); }
};

} // namespace penlow
