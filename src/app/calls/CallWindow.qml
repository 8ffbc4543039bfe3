import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// "Take notes on this call": the call's names, the disclosure to share and
// acknowledge, the start, and below them the start's progress, the model's
// error, a way to sign in and the live panel of the call. Hiding the window
// empties the form.
Window {
    id: window

    property ViewContext context
    property CallWindowPresenter form: context ? CallViews.callForm(context, window) : null

    title: qsTr("Take notes on this call")
    width: 460
    // The form's own height: the window grows and shrinks with it.
    readonly property int wantedHeight: Math.max(200, column.implicitHeight + 48)

    height: wantedHeight
    minimumHeight: wantedHeight
    maximumHeight: wantedHeight
    minimumWidth: 460
    maximumWidth: 460
    color: Style.background

    // Every opening starts from an empty form: emptied when the window
    // hides, and again when it shows.
    onVisibleChanged: {
        if (form)
            form.reset()
    }

    Connections {
        target: window.form
        function onStarted() { window.close() }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.close()
    }

    ColumnLayout {
        id: column

        visible: window.form !== null
        x: 24
        y: 24
        width: 460 - 48
        spacing: 16

        Text {
            text: qsTr("Take notes on this call")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            font: Qt.font({ family: Style.base.family, pointSize: Style.base.pointSize + 5, bold: true })
            color: Style.text
        }
        TextField {
            objectName: "callName"
            Layout.fillWidth: true
            placeholderText: qsTr("Call name")
            Accessible.name: qsTr("Call name")
            text: window.form ? window.form.title : ""
            onTextEdited: window.form.title = text
        }
        TextField {
            objectName: "counterpart"
            Layout.fillWidth: true
            placeholderText: qsTr("Who is on the other side?")
            Accessible.name: qsTr("Who is on the other side?")
            text: window.form ? window.form.counterpart : ""
            onTextEdited: window.form.counterpart = text
        }
        TextField {
            objectName: "project"
            Layout.fillWidth: true
            placeholderText: qsTr("Project slug (optional)")
            Accessible.name: qsTr("Project slug (optional)")
            text: window.form ? window.form.project : ""
            onTextEdited: window.form.project = text
        }
        TextEdit {
            objectName: "disclosure"
            Layout.fillWidth: true
            text: window.form ? window.form.disclosure : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: Style.body
            color: Style.text
        }
        Button {
            objectName: "copy"
            text: window.form && window.form.copied ? qsTr("Copied") : qsTr("Copy")
            onClicked: window.form.copyDisclosure()
        }
        CheckBox {
            id: ackBox
            objectName: "ack"
            Layout.fillWidth: true
            // The box lines up with the fields above it.
            leftPadding: 0
            text: qsTr("I have shared this disclosure with the people on this call.")
            onToggled: window.form.ack = checked
            // A Binding, not a plain one: a click sets `checked` itself, and
            // the form's reset must still reach the box.
            Binding on checked {
                value: window.form ? window.form.ack : false
            }
        }
        Text {
            Layout.fillWidth: true
            text: window.form ? window.form.recordsLine : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Style.caption
            color: Style.secondaryText
        }
        RowLayout {
            visible: window.form !== null && window.form.starting
            spacing: 8
            BusyIndicator {
                padding: 0
                running: parent.visible && window.visible
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Text {
                text: qsTr("Preparing audio permissions and starting the call…")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font: Style.body
                color: Style.text
            }
        }
        ModelErrorView {
            Layout.fillWidth: true
            view: window.form ? window.form.error : null
        }
        Button {
            objectName: "signIn"
            visible: window.form !== null && window.form.signInShown
            text: qsTr("Sign in…")
            onClicked: window.form.signIn()
        }
        CaptureStatusView {
            Layout.fillWidth: true
            visible: window.form !== null && window.form.captureShown
            view: window.form ? window.form.capture : null
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "cancel"
                text: qsTr("Cancel")
                enabled: window.form !== null && window.form.cancelEnabled
                onClicked: window.close()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "start"
                text: qsTr("Start")
                highlighted: true
                enabled: window.form !== null && window.form.startEnabled
                onClicked: window.form.start()
            }
        }
    }
}
