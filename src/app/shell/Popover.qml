import QtQuick
import QtQuick.Controls
import Corvane

// The tray icon's popover: one frameless tool window, made once, hidden on
// dismissal. The application places it and hands it its controller.
Window {
    id: window

    property ViewContext context
    property PopoverController popover

    flags: Qt.Tool | Qt.FramelessWindowHint
    title: qsTr("Corvane")
    color: Style.background
    width: 340 + 2 * 14
    height: content.implicitHeight + 2 * 14

    onVisibleChanged: if (visible) content.appeared()

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: Style.separator
    }
    MenuContent {
        id: content
        x: 14
        y: 14
        context: window.context
        popover: window.popover
    }
}
