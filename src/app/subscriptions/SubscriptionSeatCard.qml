import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One seat of the dashboard's grid. Every text, colour role and button comes
// from `card`, the seat's row of the dashboard presenter's cards (a value per
// role); `desaturated` greys every colour.
Item {
    id: root

    required property var card
    property bool desaturated: false
    signal switchHere()
    signal openPage(string url)

    function named(name) { return SubscriptionStyle.named(name, desaturated) }

    implicitHeight: content.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: SubscriptionStyle.panel
        border.width: 2
        border.color: root.card.selected ? root.named("accent") : "transparent"
    }
    Rectangle {
        x: 0
        y: 8
        width: 1
        height: parent.height - 16
        color: root.named(root.card.tint)
    }

    ColumnLayout {
        id: content

        x: 12
        y: 12
        width: root.width - 24
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            SubscriptionFlowLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Layout.preferredHeight: implicitHeight
                spacing: 5

                Rectangle {
                    implicitWidth: 18
                    implicitHeight: 18
                    radius: 9
                    color: Qt.rgba(badgeColour.r, badgeColour.g, badgeColour.b, 0.18)
                    border.width: 1
                    border.color: badgeColour
                    readonly property color badgeColour: root.named(root.card.badgeColour)
                    Accessible.role: Accessible.Graphic
                    Accessible.name: root.card.badgeLabel
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        anchors.centerIn: parent
                        text: root.card.badgeLetter
                        textFormat: Text.PlainText
                        font.family: SubscriptionStyle.caption2.family
                        font.pointSize: SubscriptionStyle.caption2.pointSize
                        font.bold: true
                        color: parent.badgeColour
                    }
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: root.card.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: SubscriptionStyle.headline
                    color: root.named("primary")
                }
                Pill {
                    visible: root.card.live
                    text: qsTr("live")
                    tint: root.named("accent")
                }
                Pill {
                    visible: root.card.role !== ""
                    text: root.card.role
                    tint: root.named("secondary")
                }
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: root.card.plan !== ""
                Layout.alignment: Qt.AlignTop
                Layout.maximumWidth: 72
                text: root.card.plan
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                font: SubscriptionStyle.caption
                color: root.named("secondary")
            }
        }

        Line {
            text: root.card.identity
        }
        RowLayout {
            visible: root.card.lastRead !== ""
            spacing: 4
            Image {
                source: Style.symbol("clock.arrow.circlepath", root.named("secondary"))
                sourceSize: Qt.size(11, 11)
            }
            Line {
                text: root.card.lastRead
            }
        }
        Line {
            text: root.card.error
            font: SubscriptionStyle.callout
        }

        // One grid for all windows: a column of labels, one of bars and one
        // of values, so every bar of the card starts and ends alike.
        GridLayout {
            objectName: "usageGrid"
            visible: root.card.windows.length > 0
            Layout.fillWidth: true
            columns: 3
            columnSpacing: 6
            rowSpacing: 8

            Repeater {
                model: root.card.windows
                delegate: Text {
                    required property var modelData
                    required property int index
                    Layout.row: index
                    Layout.column: 0
                    Layout.preferredWidth: 52
                    Layout.maximumWidth: 52
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: modelData.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: SubscriptionStyle.caption
                    color: root.named("secondary")
                }
            }
            Repeater {
                model: root.card.windows
                delegate: SubscriptionFlatBar {
                    required property var modelData
                    required property int index
                    visible: modelData.hasBar
                    Layout.row: index
                    Layout.column: 1
                    Layout.fillWidth: true
                    Layout.minimumWidth: 20
                    Layout.alignment: Qt.AlignVCenter
                    fraction: modelData.fraction
                    barOpacity: modelData.barOpacity
                    tint: root.named(modelData.barTint)
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: modelData.label
                    Accessible.description: modelData.value
                }
            }
            Repeater {
                model: root.card.windows
                delegate: Text {
                    required property var modelData
                    required property int index
                    Layout.row: index
                    // Without a bar the value takes the bar's column too.
                    Layout.column: modelData.hasBar ? 2 : 1
                    Layout.columnSpan: modelData.hasBar ? 1 : 2
                    Layout.fillWidth: !modelData.hasBar
                    Layout.maximumWidth: modelData.hasBar ? 125 : Number.POSITIVE_INFINITY
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: modelData.shownValue
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: SubscriptionStyle.caption
                    color: root.named("primary")
                }
            }
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                text: root.card.renewal
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: SubscriptionStyle.caption
                color: root.named("primary")
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: root.card.renewalSource !== ""
                Layout.fillWidth: true
                text: root.card.renewalSource
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: SubscriptionStyle.caption2
                color: root.named("secondary")
            }
        }

        RowLayout {
            visible: root.card.advice !== ""
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 5
                implicitWidth: 6
                implicitHeight: 6
                radius: 3
                color: root.named(root.card.tint)
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                text: root.card.advice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: SubscriptionStyle.callout
                color: root.named("primary")
            }
        }
        Line {
            text: root.card.note
        }

        SubscriptionFlowLayout {
            visible: root.card.hasButtons
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            spacing: 6

            SmallButton {
                visible: root.card.canSwitch
                text: root.card.switchLabel
                active: root.card.switchEnabled
                onClicked: root.switchHere()
            }
            SmallButton {
                visible: root.card.usageURL !== ""
                text: qsTr("Usage")
                onClicked: root.openPage(root.card.usageURL)
            }
            SmallButton {
                visible: root.card.billingURL !== ""
                text: qsTr("Billing")
                onClicked: root.openPage(root.card.billingURL)
            }
        }
    }

    // A secondary caption line that takes no room when empty.
    component Line: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: text !== ""
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: SubscriptionStyle.caption
        color: root.named("secondary")
    }
    component Pill: Rectangle {
        property alias text: pillText.text
        property color tint
        implicitWidth: pillText.implicitWidth + 10
        implicitHeight: pillText.implicitHeight + 4
        radius: height / 2
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
        Text {
            id: pillText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            anchors.centerIn: parent
            textFormat: Text.PlainText
            font: SubscriptionStyle.caption2
            color: parent.tint
        }
    }
}
