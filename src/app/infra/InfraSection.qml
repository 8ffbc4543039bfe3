import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The infrastructure section itself: the organisation's conductor and
// tunnel and the agent supervisor, the problem text and the helper strip.
// Every text, visibility and enablement comes from `view`.
ColumnLayout {
    id: root

    required property InfraViewPresenter view

    spacing: 4

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        text: root.view.header
        textFormat: Text.PlainText
        font: Style.caption
        color: Style.secondaryText
    }

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: !root.view.installed
        Layout.fillWidth: true
        text: root.view.notInstalledText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Style.caption
        color: Style.secondaryText
    }

    // The conductor.
    RowLayout {
        id: conductorRow

        visible: root.view.installed && root.view.hasReading
        Layout.fillWidth: true
        Layout.preferredHeight: 28
        spacing: 6
        Accessible.role: Accessible.Row
        Accessible.name: root.view.conductorAccessibleName

        HoverHandler { id: conductorHover }
        PlainToolTip {
            text: root.view.conductorHelp
            // One help at a time: over a button, the button's own.
            visible: conductorHover.hovered && !openButton.hovered && !restartButton.hovered
                     && !setupButton.hovered
        }

        StatusDot {
            role: root.view.conductorDot
            label: root.view.conductorDotLabel
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("Conductor")
            textFormat: Text.PlainText
            font: Style.body
            color: Style.text
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            visible: text !== ""
            text: root.view.conductorPort
            textFormat: Text.PlainText
            font: Style.monospaced
            color: Style.secondaryText
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 2
        }
        IconButton {
            id: openButton
            visible: root.view.showOpen
            symbol: "arrow.up.forward.app"
            help: qsTr("Open conductor")
            onClicked: root.view.openConductor()
        }
        IconButton {
            id: restartButton
            visible: root.view.showRestart
            enabled: root.view.restartEnabled
            symbol: "arrow.clockwise"
            help: qsTr("Restart conductor")
            onClicked: root.view.restart()
        }
        SmallButton {
            id: setupButton
            visible: root.view.showSetup
            active: root.view.setupEnabled
            text: qsTr("Set up…")
            help: root.view.setupHelp
            onClicked: root.view.setUp()
        }
    }

    // The tunnel.
    RowLayout {
        visible: root.view.installed && root.view.hasReading
        Layout.fillWidth: true
        Layout.preferredHeight: 28
        spacing: 6
        Accessible.role: Accessible.Row
        Accessible.name: root.view.tunnelAccessibleName

        HoverHandler { id: tunnelHover }
        PlainToolTip {
            text: root.view.tunnelHelp
            visible: tunnelHover.hovered && !logButton.hovered
        }

        StatusDot {
            role: root.view.tunnelDot
            label: root.view.tunnelDotLabel
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("Tunnel")
            textFormat: Text.PlainText
            font: Style.body
            color: Style.text
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
            Layout.minimumWidth: 2
            text: root.view.tunnelLabel
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Style.caption
            color: Style.secondaryText
        }
        IconButton {
            id: logButton
            visible: root.view.showLog
            symbol: "doc.text"
            help: qsTr("Open tunnel log")
            onClicked: root.view.openLog()
        }
    }

    // The agent supervisor.
    RowLayout {
        visible: root.view.installed && root.view.hasReading
        Layout.fillWidth: true
        Layout.preferredHeight: 28
        spacing: 6

        StatusDot {
            role: root.view.supervisorDot
            label: root.view.supervisorDotLabel
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("Agent supervisor")
            textFormat: Text.PlainText
            font: Style.body
            color: Style.text
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 2
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: root.view.supervisorState
            textFormat: Text.PlainText
            font: Style.caption
            color: Style.secondaryText
        }
        SmallButton {
            visible: root.view.showSupervisorSetup
            active: false
            text: qsTr("Set up…")
            help: root.view.loadSupervisorFirst
        }
    }

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: root.view.installed && root.view.supervisorLine !== ""
        Layout.fillWidth: true
        text: root.view.supervisorLine
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Style.caption
        color: Style.secondaryText
    }

    RowLayout {
        visible: root.view.installed && root.view.reading
        spacing: 6

        BusyIndicator {
            padding: 0
            running: parent.visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("Reading infrastructure…")
            textFormat: Text.PlainText
            font: Style.caption
            color: Style.secondaryText
        }
    }

    TextEdit {
        visible: root.view.installed && root.view.problem !== ""
        Layout.fillWidth: true
        text: root.view.problem
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: Style.caption
        color: Style.danger
    }

    HelpersStateStrip {
        allowed: root.view.installed
        Layout.fillWidth: true
        view: root.view.helpers
    }
}
