import QtQuick

// A thin usage bar: a faint track and a fill of the same colour.
Item {
    id: bar

    property real fraction: 0
    property real barOpacity: 1
    property color tint

    implicitHeight: 6
    opacity: barOpacity

    Rectangle {
        anchors.fill: parent
        radius: 3
        color: bar.tint
        opacity: 0.15
    }
    Rectangle {
        width: bar.width * bar.fraction
        height: parent.height
        radius: 3
        color: bar.tint
    }
}
