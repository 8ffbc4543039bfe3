#pragma once

#include "app/infra/infra_view_presenter.h"
#include "view_harness.h"

#include <QQuickWindow>

#include <memory>

namespace penlow::test {

/// The infrastructure section as the popover holds it, 340 wide on the
/// window's colour, its presenter given as `view`.
inline constexpr const char* infraSectionWindow = R"(
import QtQuick
import Corvane
Window {
    id: win
    width: 340; height: section.implicitHeight + 20
    color: Style.background
    required property InfraViewPresenter view
    InfraSection {
        id: section
        view: win.view
        x: 12; y: 10; width: parent.width - 24
    }
}
)";

/// That window over `view`, asked to show; none when it does not load (the
/// harness keeps the warnings).
inline std::unique_ptr<QQuickWindow> showInfraSection(ViewHarness& harness,
                                                      InfraViewPresenter& view) {
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(harness.loadText(
        infraSectionWindow, {{QStringLiteral("view"), QVariant::fromValue(&view)}})));
    if (window)
        window->show();
    return window;
}

} // namespace penlow::test
