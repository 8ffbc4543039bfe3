#pragma once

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

} // namespace penlow::test
