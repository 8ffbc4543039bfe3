import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The live panel of the model's call: its state and time, the health of
// both channels, the uploads, the silence warning, failures and the actions
// that fit the state. Every text, visibility and enablement comes from
// `view`.
ColumnLayout {
    id: root

    required property CaptureStatusPresenter view

    visible: view !== null && view.present
    spacing: 10

    // Preparing.
    RowLayout {
        visible: root.view.layout === "preparing"
        spacing: 8
        BusyIndicator {
            padding: 0
            running: parent.visible && root.visible
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        Text {
            text: qsTr("Preparing audio permissions…")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            font: Style.body
            color: Style.text
        }
    }

    // Finished.
    Text {
        visible: root.view.layout === "finished"
        text: qsTr("Call saved. Writing notes…")
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        font: Style.body
        color: Style.text
    }
    IconButton {
        visible: root.view.layout === "finished"
        symbol: "record.circle"
        help: qsTr("Take notes on another call…")
        label: qsTr("Take notes on another call")
        onClicked: root.view.takeNotesOnAnotherCall()
    }

    // Every other state.
    RowLayout {
        visible: root.view.layout === "live" && root.view.signInNotice
        Layout.fillWidth: true
        spacing: 8
        ErrorNotice {
            Layout.fillWidth: true
            humanLine: root.view.signInNotice ? root.view.noticeLine : ""
            details: root.view.signInNotice ? root.view.noticeDetails : null
        }
        IconButton {
            Layout.alignment: Qt.AlignTop
            symbol: "person.crop.circle"
            help: qsTr("Sign in…")
            onClicked: root.view.signIn()
        }
    }
    Text {
        visible: root.view.layout === "live"
        text: root.view.headline
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        font: Style.headline
        color: Style.text
    }
    Text {
        visible: root.view.layout === "live"
        text: root.view.healthLine
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        font: Style.body
        color: Style.text
    }
    Text {
        visible: root.view.layout === "live"
        text: root.view.uploadLine
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        font: Style.caption
        color: Style.text
    }
    Text {
        visible: root.view.layout === "live" && root.view.silenceWarning
        Layout.fillWidth: true
        text: root.view.silenceText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Style.body
        color: Style.warning
    }
    ErrorNotice {
        visible: root.view.layout === "live" && root.view.errorNotice
        Layout.fillWidth: true
        humanLine: root.view.errorNotice ? root.view.noticeLine : ""
        details: root.view.errorNotice ? root.view.noticeDetails : null
    }

    RowLayout {
        spacing: 12
        visible: (root.view.layout === "live" && (root.view.stopShown || root.view.backShown))
                 || root.view.notesShown
        IconButton {
            visible: root.view.layout === "live" && root.view.stopShown
            symbol: "stop.circle"
            help: qsTr("Stop & write notes")
            enabled: root.view.stopEnabled
            onClicked: root.view.stop()
        }
        IconButton {
            visible: root.view.layout === "live" && root.view.backShown
            symbol: "arrow.left"
            help: qsTr("Back")
            enabled: root.view.backEnabled
            onClicked: root.view.back()
        }
        IconButton {
            visible: root.view.notesShown
            symbol: "note.text"
            help: qsTr("Open notes in browser")
            onClicked: root.view.openNotes()
        }
    }
}
