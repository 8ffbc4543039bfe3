import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// What the tray icon opens: the toolbar, the sibling apps, the inbox and
// desktop notifications, the call actions, the live call or the open calls,
// errors, the infrastructure, the subscriptions and the version footer.
// Every section gets `popover` (null when shown in a window).
ColumnLayout {
    id: content
    objectName: "menuContent"

    property ViewContext context
    property PopoverController popover: null

    width: 340
    spacing: 12

    PopoverPresenter {
        id: presenter
        context: content.context
        popover: content.popover
    }

    // Called by the window that shows the content, each time it shows.
    function appeared() {
        presenter.appeared()
    }

    Toolbar {
        Layout.fillWidth: true
        context: content.context
        popover: content.popover
    }

    SiblingsSection {
        Layout.fillWidth: true
        context: content.context
        popover: content.popover
    }

    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true

        IconButton {
            symbol: "tray"
            help: qsTr("Open inbox in browser")
            label: presenter.inboxLabel
            onClicked: presenter.openInbox()
        }
        CheckBox {
            text: qsTr("Desktop notifications")
            font: Style.caption
            padding: 0
            checked: presenter.desktopNotifications
            onToggled: presenter.setDesktopNotifications(checked)
        }
        Text {
            Layout.fillWidth: true
            visible: presenter.feedLine !== ""
            text: presenter.feedLine
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Style.caption
            color: Style.secondaryText
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: qsTr("Penlow")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            font: Style.caption
            color: Style.secondaryText
        }
        Item { Layout.fillWidth: true }
        Image {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            sourceSize: Qt.size(16, 16)
            source: Style.symbol("waveform.and.mic", Style.secondaryText)
        }
    }

    RowLayout {
        spacing: 12
        IconButton {
            symbol: "record.circle"
            help: qsTr("Take notes on this call…")
            label: qsTr("Take notes")
            enabled: presenter.takeNotesEnabled
            onClicked: presenter.takeNotes()
        }
        IconButton {
            visible: presenter.showNotes
            symbol: "note.text"
            help: qsTr("Open notes in browser")
            label: qsTr("Notes")
            onClicked: presenter.openNotes()
        }
    }

    // While a call is held, its live panel in place of the idle panel.
    CaptureStatusView {
        Layout.fillWidth: true
        view: CallViews.captureStatus(content.context, content.popover, content)
    }

    ColumnLayout {
        visible: presenter.showIdlePanel
        spacing: 12
        Layout.fillWidth: true

        Text {
            visible: presenter.showSavedCall
            text: qsTr("Call saved. Writing notes…")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            font: Style.body
            color: Style.text
        }
        RowLayout {
            visible: presenter.loadingOpenCalls
            spacing: 8
            BusyIndicator {
                padding: 0
                // Runs only while it shows.
                running: parent.visible && content.visible
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Text {
                text: qsTr("Looking for open calls…")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font: Style.body
                color: Style.text
            }
        }
        ColumnLayout {
            visible: presenter.showOpenCalls
            spacing: 16
            Layout.fillWidth: true
            Repeater {
                model: presenter.openCalls
                delegate: ColumnLayout {
                    required property var model
                    spacing: 8
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: model.line
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Style.body
                        color: Style.text
                    }
                    RowLayout {
                        spacing: 12
                        IconButton {
                            symbol: "stop.circle"
                            help: model.stopHelp
                            Accessible.description: model.line
                            enabled: model.stopEnabled
                            onClicked: presenter.stopOpenCall(model.id)
                        }
                        IconButton {
                            symbol: "note.text"
                            help: qsTr("Open in browser")
                            Accessible.description: model.line
                            onClicked: presenter.openCallInBrowser(model.id)
                        }
                    }
                }
            }
        }
    }

    ModelErrorView {
        Layout.fillWidth: true
        view: CallViews.modelError(content.context, content.popover, content)
    }

    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Style.separator }

    InfraView {
        id: infra
        Layout.fillWidth: true
        context: content.context
        popover: content.popover
    }

    // One divider where the infrastructure section takes no room.
    Rectangle {
        visible: infra.visible && infra.height > 0
        Layout.fillWidth: true
        implicitHeight: 1
        color: Style.separator
    }

    SubscriptionsSummaryRow {
        Layout.fillWidth: true
        model: SubscriptionsViews.summary(content.context, content)
        onOpen: presenter.openSubscriptions()
    }

    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Style.separator }

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Text {
            text: presenter.versionLabel
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            font: Style.caption
            color: Style.secondaryText
        }
        // A disabled button sees no hover: the help hangs on its frame.
        Item {
            implicitWidth: updatesButton.implicitWidth
            implicitHeight: updatesButton.implicitHeight
            HoverHandler {
                id: updatesHover
            }
            AbstractButton {
                id: updatesButton
                anchors.fill: parent
                enabled: presenter.canCheckForUpdates
                focusPolicy: Qt.NoFocus
                opacity: enabled ? 1 : 0.4
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Check for updates…")
                Accessible.description: presenter.updatesHelp
                contentItem: Text {
                    text: qsTr("Check for updates…")
                    textFormat: Text.PlainText
                    font: Style.caption
                    color: Style.link
                }
                onClicked: presenter.checkForUpdates()
            }
            PlainToolTip {
                objectName: "updatesHelp"
                text: presenter.updatesHelp
                visible: text !== "" && updatesHover.hovered
            }
        }
        Item { Layout.fillWidth: true }
        Text {
            id: fetchText
            Accessible.description: qsTr("Last subscription fetch")
            visible: presenter.lastFetch !== ""
            text: presenter.lastFetch
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            font: Style.caption
            color: Style.secondaryText
            MouseArea {
                id: fetchArea
                anchors.fill: parent
                hoverEnabled: true
            }
            PlainToolTip {
                text: qsTr("Last subscription fetch")
                visible: fetchArea.containsMouse
            }
        }
    }
}
