import QtQuick
import QtQuick.Controls
import Corvane

// A small bordered button whose help shows on hover, also while it is
// disabled (a disabled control gets no hover of its own).
Item {
    id: root

    property alias text: button.text
    property string help
    // Whether it can be pressed; `enabled` would also silence the help.
    property bool active: true
    // The pointer is over it, pressable or not.
    readonly property alias hovered: hover.hovered
    signal clicked()

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: help
    // Assistive technology presses this item, which stands for the button
    // inside (read once, not twice).
    Accessible.onPressAction: if (root.active) root.clicked()

    Button {
        id: button
        anchors.fill: parent
        enabled: root.active
        Accessible.ignored: true
        font: Style.caption
        topPadding: 2
        bottomPadding: 2
        leftPadding: 8
        rightPadding: 8
        onClicked: root.clicked()
    }
    HoverHandler {
        id: hover
    }
    PlainToolTip {
        text: root.help
        visible: hover.hovered && root.help !== ""
    }
}
