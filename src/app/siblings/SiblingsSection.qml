import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The popover's "Apps" section: a row per sibling app and, under a row, the
// text its last launch left. Every text, state and enablement comes from
// `view`, the application's one section, kept for the whole run.
ColumnLayout {
    id: root

    property ViewContext context
    // Null when the section is not in the popover.
    property PopoverController popover: null
    property AppsView view: context ? SiblingsViews.section(context) : null

    // On screen: the section shows in a window that shows.
    readonly property bool onScreen: visible && Window.visibility !== Window.Hidden

    spacing: 4
    onOnScreenChanged: if (onScreen && view) view.refreshStates()
    onViewChanged: if (onScreen && view) view.refreshStates()

    Connections {
        target: root.view
        function onDismissRequested() {
            if (root.popover)
                root.popover.dismiss()
        }
    }

    Text {
        text: qsTr("Apps")
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        font: Style.caption
        color: Style.secondaryText
    }

    Repeater {
        model: root.view ? root.view.siblingRows : []

        delegate: ColumnLayout {
            id: entry

            required property var model
            readonly property string appId: model.id

            Layout.fillWidth: true
            spacing: 4

            Item {
                id: row

                Layout.fillWidth: true
                Layout.preferredHeight: 28
                enabled: !entry.model.installing
                opacity: enabled ? 1 : 0.6

                // A click anywhere on the row outside its buttons.
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.view.launch(entry.appId)
                }

                RowLayout {
                    anchors.fill: parent
                    spacing: 0

                    AbstractButton {
                        id: label

                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 28
                        hoverEnabled: true
                        focusPolicy: Qt.NoFocus
                        Accessible.role: Accessible.Button
                        Accessible.name: entry.model.accessibleName
                        onClicked: root.view.launch(entry.appId)

                        contentItem: RowLayout {
                            spacing: 6
                            Image {
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                Layout.alignment: Qt.AlignVCenter
                                sourceSize: Qt.size(20, 20)
                                fillMode: Image.PreserveAspectFit
                                source: Style.symbol(entry.model.symbol, Style.text)
                            }
                            Text {
                                text: entry.model.name
                                textFormat: Text.PlainText
                                font: Style.body
                                color: Style.text
                                Layout.alignment: Qt.AlignVCenter
                            }
                            Text {
                                text: entry.model.subtitle
                                textFormat: Text.PlainText
                                font: Style.caption
                                color: Style.secondaryText
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                Layout.alignment: Qt.AlignVCenter
                                Layout.rightMargin: 6
                            }
                        }
                        background: Rectangle {
                            radius: 4
                            color: label.hovered && label.enabled ? Style.hover : "transparent"
                        }
                    }

                    // While the app launches: the turning indicator.
                    Item {
                        visible: entry.model.control === "installing"
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        Layout.alignment: Qt.AlignVCenter
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: entry.model.progressLabel

                        BusyIndicator {
                            anchors.centerIn: parent
                            width: 18
                            height: 18
                            padding: 0
                            running: parent.visible
                        }
                    }

                    IconButton {
                        visible: entry.model.control === "open" || entry.model.control === "web"
                        Layout.alignment: Qt.AlignVCenter
                        symbol: entry.model.controlSymbol
                        help: entry.model.help
                        label: qsTr("Open")
                        Accessible.description: entry.model.accessibleName
                        onClicked: root.view.launch(entry.appId)
                    }

                    Button {
                        id: get

                        visible: entry.model.control === "get"
                        Layout.alignment: Qt.AlignVCenter
                        text: qsTr("Get")
                        font: Style.caption
                        // The small control size: as wide as its title.
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        implicitHeight: implicitContentHeight + topPadding + bottomPadding
                        topPadding: 3
                        bottomPadding: 3
                        leftPadding: 10
                        rightPadding: 10
                        hoverEnabled: true
                        focusPolicy: Qt.NoFocus
                        Accessible.description: entry.model.help
                        onClicked: root.view.launch(entry.appId)

                        PlainToolTip {
                            text: entry.model.help
                            visible: get.hovered
                        }
                    }
                }
            }

            // The last launch's text: read-only, selectable, as many lines
            // as it needs.
            TextEdit {
                visible: entry.model.hasMessage
                Layout.fillWidth: true
                text: entry.model.message
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Style.caption
                color: Style.secondaryText
                selectionColor: Style.tint
            }
        }
    }
}
