import QtQuick
import Corvane

// A 6 by 6 status dot in a colour role ("green", "orange", "gray"); nothing
// at all for an empty role.
Rectangle {
    id: dot

    property string role
    property string label

    visible: role !== ""
    implicitWidth: 6
    implicitHeight: 6
    radius: 3
    color: role === "green" ? Style.success : role === "orange" ? Style.warning : "#8e8e93"
    Accessible.role: Accessible.Indicator
    Accessible.name: label
}
