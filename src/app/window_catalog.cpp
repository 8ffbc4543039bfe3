#include "window_catalog.h"

#include "window_registry.h"

namespace penlow {

void addAppWindows([[maybe_unused]] WindowRegistry& windows) {
    // Windows of the other views, by the identifiers the popover opens:
    // "call" and "login" (CallWindow.qml, LoginWindow.qml), "subscriptions"
    // (SubscriptionsWindow.qml), "conductor-setup" (ConductorSetupWindow.qml).
}

} // namespace penlow
