import QtQuick
import QtQuick.Layouts
import Corvane

// The popover's subscriptions entry: "Subscriptions", the reading's summary
// in its colour, a chevron; the whole row opens the dashboard.
Item {
    id: row

    property SubscriptionsSummaryPresenter model
    signal open()

    implicitHeight: 28
    implicitWidth: 240
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Subscriptions")
    Accessible.description: model ? model.caption : ""

    RowLayout {
        anchors.fill: parent
        spacing: 6

        Text {
            text: qsTr("Subscriptions")
            font: Style.body
            color: Style.text
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 4
        }
        Text {
            Layout.maximumWidth: row.width * 0.6
            text: row.model ? row.model.caption : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: SubscriptionStyle.caption
            color: SubscriptionStyle.textTint(row.model ? row.model.tint : "secondary")
        }
        Image {
            source: Style.symbol("chevron.right", SubscriptionStyle.secondary)
            sourceSize: Qt.size(12, 12)
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.open()
    }
}
