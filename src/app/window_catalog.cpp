#include "window_catalog.h"

#include "window_registry.h"

namespace penlow {

void addAppWindows(WindowRegistry& windows) {
    // The popover's content in a normal window, where no tray shows it.
    windows.add(QStringLiteral("main"), QStringLiteral("MainWindow.qml"));
    // Windows of the other views, by the identifiers the popover opens:
    // "call" and "login" (CallWindow.qml, LoginWindow.qml), "subscriptions"
    // (SubscriptionsWindow.qml), "conductor-setup" (ConductorSetupWindow.qml).
    windows.add(QStringLiteral("conductor-setup"), QStringLiteral("ConductorSetupWindow.qml"));
    windows.add(QStringLiteral("call"), QStringLiteral("CallWindow.qml"));
    windows.add(QStringLiteral("login"), QStringLiteral("LoginWindow.qml"));
    windows.add(QStringLiteral("subscriptions"), QStringLiteral("SubscriptionsWindow.qml"));
}

} // namespace penlow
