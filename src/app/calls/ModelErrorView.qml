import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The application model's current error, and for an audio failure the
// button to the sound settings. Nothing at all without an error.
ColumnLayout {
    id: root

    required property ModelErrorPresenter view

    visible: view !== null && view.shown
    spacing: 6

    ErrorNotice {
        visible: root.view !== null && root.view.lineShown
        Layout.fillWidth: true
        humanLine: root.view ? root.view.line : ""
        details: root.view ? root.view.details : null
    }

    Button {
        objectName: "settings"
        visible: root.view !== null && root.view.settingsButtonShown
        text: root.view ? root.view.settingsButtonTitle : ""
        font: Style.caption
        focusPolicy: Qt.NoFocus
        onClicked: root.view.openSettings()
    }
}
