import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The helper tools' state at the foot of the infrastructure section: a
// failure with "Retry", a missing Python 3 with the command that installs
// it and "Copy", or the install running. Nothing when all is well.
ColumnLayout {
    id: root

    required property HelpersStateStripPresenter view
    // False hides the strip whatever the helpers' state.
    property bool allowed: true

    spacing: 4
    visible: allowed && (view.showsError || view.showsPython || view.showsInstalling)

    RowLayout {
        visible: root.view.showsError || root.view.showsPython
        Layout.fillWidth: true
        spacing: 8

        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
            text: root.view.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Style.caption
            color: Style.danger
        }
        Button {
            visible: root.view.showsError
            text: qsTr("Retry")
            font: Style.caption
            padding: 4
            onClicked: root.view.retry()
        }
    }

    RowLayout {
        visible: root.view.showsPython
        Layout.fillWidth: true
        spacing: 8

        TextEdit {
            objectName: "pythonCommand"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
            text: root.view.pythonCommand
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            font: Style.monospaced
            color: Style.text
            selectionColor: Style.tint
        }
        Button {
            objectName: "copyPythonCommand"
            text: root.view.copyLabel
            font: Style.caption
            padding: 4
            onClicked: root.view.copyPythonCommand()
        }
    }

    RowLayout {
        visible: root.view.showsInstalling
        spacing: 6

        BusyIndicator {
            padding: 0
            // Turns only while shown: nothing runs at rest.
            running: parent.visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: root.view.message
            textFormat: Text.PlainText
            font: Style.caption
            color: Style.secondaryText
        }
    }
}
