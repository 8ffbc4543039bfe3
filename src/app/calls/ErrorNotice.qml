import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One failure: the human line in red and, when there is more to say, a
// collapsed "Details" group with the details (six lines, then a scroll) and
// "Copy details". Both texts are plain and selectable. Opening the group or
// copying leaves the popover open.
ColumnLayout {
    id: root

    property string humanLine
    // A string, or null for a notice without details.
    property var details: null

    readonly property font detailsFont: Qt.font({ family: Style.monospaced.family, pointSize: Style.caption.pointSize })

    spacing: 6

    ErrorNoticePresenter {
        id: notice
        details: root.details
    }

    TextEdit {
        Layout.fillWidth: true
        text: root.humanLine
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: Style.caption
        color: Style.danger
        Accessible.role: Accessible.StaticText
        Accessible.name: root.humanLine
    }

    AbstractButton {
        id: disclosure

        objectName: "details"
        visible: notice.hasDetails
        focusPolicy: Qt.NoFocus
        padding: 0
        Accessible.name: qsTr("Details")
        onClicked: notice.expanded = !notice.expanded
        contentItem: RowLayout {
            spacing: 4
            Image {
                Layout.preferredWidth: 10
                Layout.preferredHeight: 10
                sourceSize: Qt.size(10, 10)
                rotation: notice.expanded ? 0 : -90
                source: Style.symbol("chevron.down", Style.secondaryText)
            }
            Text {
                text: qsTr("Details")
                textFormat: Text.PlainText
                font: Style.caption
                color: Style.text
            }
        }
    }

    ColumnLayout {
        visible: notice.hasDetails && notice.expanded
        Layout.fillWidth: true
        Layout.topMargin: 6
        spacing: 8

        ScrollView {
            id: detailsScroll

            Layout.fillWidth: true
            // Six lines; the rest scrolls.
            Layout.preferredHeight: Math.min(detailsText.implicitHeight,
                                             detailsMetrics.height * 6 + detailsText.topPadding + detailsText.bottomPadding)
            contentWidth: availableWidth
            clip: true
            // The bar says there is more than the six lines shown.
            ScrollBar.vertical.policy: detailsText.lineCount > 6 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            TextEdit {
                id: detailsText

                width: detailsScroll.availableWidth
                text: notice.hasDetails ? notice.details : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                font: root.detailsFont
                color: Style.text
            }
        }
        FontMetrics {
            id: detailsMetrics
            font: root.detailsFont
        }
        Button {
            objectName: "copyDetails"
            text: qsTr("Copy details")
            font: Style.caption
            focusPolicy: Qt.NoFocus
            onClicked: notice.copyDetails()
        }
    }
}
