import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The popover's content in a normal window, for a desktop without a tray:
// focus loss and Escape leave it open; closing it keeps the application.
Window {
    id: window

    property ViewContext context

    title: qsTr("Corvane")
    color: Style.background
    width: 340 + 2 * 14
    height: column.implicitHeight + 2 * 14
    minimumWidth: width
    maximumWidth: width

    onVisibleChanged: if (visible) content.appeared()

    // A plain column: its height follows the wrapped text's real height,
    // where a layout would keep the one line it measured first.
    Column {
        id: column
        x: 14
        y: 14
        width: 340
        spacing: 12
        Text {
            width: parent.width
            text: qsTr("No system tray was found, so Corvane opens in this window. Closing it keeps Corvane running; start Corvane Penlow again to bring it back.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Style.caption
            color: Style.secondaryText
        }
        MenuContent {
            id: content
            context: window.context
        }
    }
}
