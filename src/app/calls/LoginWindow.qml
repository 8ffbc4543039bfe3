import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// "Sign in to Corvane": the organisation's meet address, and while a
// sign-in waits for the member's approval the code to enter, the sign-in
// page and the code to copy. Hiding the window ends a sign-in in flight.
Window {
    id: window

    property ViewContext context
    property SignInPresenter view: context ? CallViews.signIn(context, window) : null

    title: qsTr("Sign in to Corvane")
    width: 460
    // The form's own height: the window grows and shrinks with it.
    readonly property int wantedHeight: Math.max(200, column.implicitHeight + 48)

    height: wantedHeight
    minimumHeight: wantedHeight
    maximumHeight: wantedHeight
    minimumWidth: 460
    maximumWidth: 460
    color: Style.background

    onVisibleChanged: {
        if (!visible && view)
            view.hidden()
    }

    Connections {
        target: window.view
        function onDone() { window.close() }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.close()
    }

    ColumnLayout {
        id: column

        visible: window.view !== null
        x: 24
        y: 24
        width: 460 - 48
        spacing: 16

        Text {
            text: qsTr("Sign in to Corvane")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            font: Qt.font({ family: Style.base.family, pointSize: Style.base.pointSize + 5, bold: true })
            color: Style.text
        }
        TextField {
            objectName: "address"
            Layout.fillWidth: true
            placeholderText: qsTr("Organisation meet URL")
            Accessible.name: qsTr("Organisation meet URL")
            enabled: window.view !== null && window.view.addressEnabled
            text: window.view ? window.view.loginURL : ""
            onTextEdited: window.view.loginURL = text
        }
        ColumnLayout {
            visible: window.view !== null && window.view.codeShown
            Layout.fillWidth: true
            spacing: 16

            Text {
                Layout.fillWidth: true
                text: window.view ? window.view.enterCodeLine : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Style.body
                color: Style.text
            }
            TextEdit {
                objectName: "userCode"
                Layout.fillWidth: true
                text: window.view ? window.view.userCode : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font: Qt.font({ family: Style.monospaced.family, pointSize: Style.base.pointSize + 14 })
                color: Style.text
            }
            RowLayout {
                spacing: 12
                Button {
                    objectName: "openPage"
                    text: qsTr("Open sign-in page")
                    onClicked: window.view.openSignInPage()
                }
                Button {
                    objectName: "copyCode"
                    text: qsTr("Copy code")
                    onClicked: window.view.copyCode()
                }
            }
            RowLayout {
                spacing: 8
                BusyIndicator {
                    padding: 0
                    running: parent.visible && window.visible
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                }
                Text {
                    text: qsTr("Waiting for your approval…")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    font: Style.body
                    color: Style.text
                }
            }
        }
        ModelErrorView {
            Layout.fillWidth: true
            view: window.view ? window.view.error : null
        }
        Text {
            Layout.fillWidth: true
            visible: window.view !== null && window.view.blockedLine !== ""
            text: window.view ? window.view.blockedLine : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Style.caption
            color: Style.secondaryText
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "cancel"
                text: qsTr("Cancel")
                onClicked: window.view.cancel()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "signIn"
                text: qsTr("Sign in")
                highlighted: true
                enabled: window.view !== null && window.view.signInEnabled
                onClicked: window.view.signIn()
            }
        }
    }
}
