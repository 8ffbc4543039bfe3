import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The popover's icon button: a 22 by 22 symbol, an optional label 6 apart,
// the help as hover text. The help also names it for assistive technology,
// with or without a label: it says what the button does, where a label
// alone ("Take notes") may not. The whole row is the hit area.
AbstractButton {
    id: root

    property string symbol
    property string help
    // Empty for the icon alone.
    property string label

    padding: 2
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: help
    // A label the help does not start with ("Inbox · 3 unread" beside "Open
    // inbox in browser") is still read, after the name.
    Accessible.description: label !== "" && !help.startsWith(label) ? label : ""
    Accessible.role: Accessible.Button
    opacity: enabled ? 1 : 0.4

    contentItem: RowLayout {
        spacing: 6
        Image {
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            Layout.alignment: Qt.AlignVCenter
            sourceSize: Qt.size(22, 22)
            fillMode: Image.PreserveAspectFit
            source: Style.symbol(root.symbol, root.down ? Style.tint : Style.text)
        }
        Text {
            visible: root.label !== ""
            text: root.label
            textFormat: Text.PlainText
            font: Style.callout
            color: Style.text
            Layout.alignment: Qt.AlignVCenter
        }
    }
    background: Rectangle {
        radius: 4
        color: root.hovered && root.enabled ? Style.hover : "transparent"
    }

    PlainToolTip {
        text: root.help
        visible: root.hovered && root.help !== ""
    }
}
