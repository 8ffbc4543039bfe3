#include "app/shell/window_catalog.h"

#include "app/shell/window_registry.h"

namespace penlow {

void addAppWindows(WindowRegistry& windows) {
    // The popover's content in a normal window, where no tray shows it.
    windows.add(QStringLiteral("main"), QStringLiteral("MainWindow.qml"));
    // Windows of the other views, by the identifiers the popover opens:
    // "call" and "login" (CallWindow.qml, LoginWindow.qml), "subscriptions"
    // (SubscriptionsWindow.qml), "conductor-setup" (ConductorSetupWindow.qml).
    // Each first shows at the centre of its screen; the subscriptions window
    // returns to its saved frame, which its own SubscriptionWindowFrame keeps.
    using Placement = WindowRegistry::Placement;
    windows.add(QStringLiteral("conductor-setup"), QStringLiteral("ConductorSetupWindow.qml"),
                Placement::centred);
    windows.add(QStringLiteral("call"), QStringLiteral("CallWindow.qml"), Placement::centred);
    windows.add(QStringLiteral("login"), QStringLiteral("LoginWindow.qml"), Placement::centred);
    windows.add(QStringLiteral("subscriptions"), QStringLiteral("SubscriptionsWindow.qml"));
}

} // namespace penlow
