import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.platform as Platform
import Corvane

// The popover's header: the title (update controls on secondary click), the
// organisation menu, refresh, the account and quit. The menus are popup
// windows of their own: never clipped by the popover, never closing it.
RowLayout {
    id: toolbar

    property ViewContext context
    property PopoverController popover: null

    ToolbarPresenter {
        id: presenter
        context: toolbar.context
        popover: toolbar.popover
    }

    Text {
        objectName: "title"
        text: qsTr("Corvane")
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        font: Style.headline
        color: Style.text
        MouseArea {
            id: titleArea
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            hoverEnabled: true
            onClicked: updateMenu.open(parent)
        }
        PlainToolTip {
            text: qsTr("Corvane — secondary-click for update controls")
            visible: titleArea.containsMouse
        }
        Platform.Menu {
            id: updateMenu
            objectName: "updateMenu"
            Platform.MenuItem {
                text: qsTr("Check for updates…")
                enabled: presenter.canCheckForUpdates
                onTriggered: presenter.checkForUpdates()
            }
            // A menu item has no hover help: the reason stands below it.
            Platform.MenuItem {
                visible: presenter.updatesHelp !== ""
                text: presenter.updatesHelp
                enabled: false
            }
        }
    }

    Item { Layout.fillWidth: true }

    AbstractButton {
        id: orgButton
        objectName: "orgButton"
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        padding: 2
        Layout.maximumWidth: 150
        Accessible.name: presenter.orgName
        Accessible.description: presenter.orgHost
        contentItem: RowLayout {
            spacing: 4
            Image {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                sourceSize: Qt.size(16, 16)
                source: Style.symbol("building.2", Style.text)
            }
            Text {
                Layout.fillWidth: true
                text: presenter.orgName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Style.callout
                color: Style.text
            }
            Image {
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
                sourceSize: Qt.size(12, 12)
                source: Style.symbol("chevron.down", Style.secondaryText)
            }
        }
        background: Rectangle {
            radius: 4
            color: orgButton.hovered ? Style.hover : "transparent"
        }
        onClicked: orgMenu.open(orgButton)
        PlainToolTip {
            text: presenter.orgHost
            visible: orgButton.hovered
        }
        Platform.Menu {
            id: orgMenu
            objectName: "orgMenu"
            Instantiator {
                model: presenter.orgItems
                delegate: Platform.MenuItem {
                    required property var modelData
                    text: modelData.title
                    separator: modelData.separator
                    checkable: modelData.checked
                    checked: modelData.checked
                    enabled: presenter.orgEntriesEnabled
                    onTriggered: presenter.chooseOrg(modelData.index)
                }
                onObjectAdded: (index, object) => orgMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => orgMenu.removeItem(object)
            }
        }
    }

    RowLayout {
        spacing: 3

        IconButton {
            symbol: "arrow.clockwise"
            help: qsTr("Refresh everything")
            onClicked: presenter.refreshEverything()
        }
        IconButton {
            id: accountButton
            objectName: "accountButton"
            symbol: "person.crop.circle"
            help: presenter.accountHelp
            Accessible.name: presenter.accountName
            Accessible.description: presenter.accountDescription
            onClicked: presenter.pressAccount()
            Connections {
                target: presenter
                function onAccountMenuRequested() { accountMenu.open(accountButton) }
            }
            Platform.Menu {
                id: accountMenu
                objectName: "accountMenu"
                Platform.MenuItem {
                    text: presenter.memberTitle
                    onTriggered: presenter.openAccount()
                }
                Platform.MenuItem {
                    text: qsTr("Organisation…")
                    enabled: presenter.organisationEnabled
                    onTriggered: presenter.openAccount()
                }
                Platform.MenuItem {
                    text: qsTr("Sign out")
                    enabled: presenter.signOutEnabled
                    onTriggered: presenter.signOut()
                }
                Platform.MenuSeparator {}
                Platform.MenuItem {
                    text: qsTr("Check for updates…")
                    enabled: presenter.canCheckForUpdates
                    onTriggered: presenter.checkForUpdates()
                }
                Platform.MenuItem {
                    visible: presenter.updatesHelp !== ""
                    text: presenter.updatesHelp
                    enabled: false
                }
            }
        }
        IconButton {
            symbol: "power"
            help: qsTr("Quit")
            onClicked: presenter.quit()
        }
    }
}
