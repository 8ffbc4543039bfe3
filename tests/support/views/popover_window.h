#pragma once

#include "app/shell/popover_controller.h"
#include "app/shell/view_context.h"
#include "view_harness.h"

#include <QQuickWindow>

namespace penlow::test {

/// The popover's window over `context`, closed through `controller` as the
/// tray's popover is, placed at (20, 20) and not shown yet; none when it
/// does not load (the harness keeps the warnings).
inline QQuickWindow* loadPopover(ViewHarness& harness, ViewContext& context,
                                 PopoverController& controller) {
    auto* window = qobject_cast<QQuickWindow*>(
        harness.load(QStringLiteral("Popover.qml"),
                     {{QStringLiteral("context"), QVariant::fromValue(&context)},
                      {QStringLiteral("popover"), QVariant::fromValue(&controller)}}));
    if (!window)
        return nullptr;
    controller.registerWindow(window);
    window->setPosition(20, 20);
    return window;
}

} // namespace penlow::test
