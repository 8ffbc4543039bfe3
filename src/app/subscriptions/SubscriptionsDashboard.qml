import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The subscriptions window's content: header, seat cards, the Attention,
// Coming up and Spend order panels and the footer. Every text, colour role
// and rule comes from `source`, which lives as long as this view.
Rectangle {
    id: dash
    objectName: "dashboard"

    property ViewContext context
    property SubscriptionsDashboardPresenter source:
        context ? SubscriptionsViews.dashboard(context, dash) : null

    color: Style.background

    function select(seatID) {
        if (seatID === "")
            return
        source.select(seatID)
        // Selecting changes only the card's border: the card stays where it is.
        for (let i = 0; i < cardRepeater.count; ++i) {
            const item = cardRepeater.itemAt(i)
            if (item && item.card.id === seatID) {
                scrollCards.to = Math.max(0, Math.min(grid.y + item.y,
                                                      cardsFlick.contentHeight - cardsFlick.height))
                scrollCards.restart()
                return
            }
        }
    }

    NumberAnimation {
        id: scrollCards
        target: cardsFlick
        property: "contentY"
        duration: 250
        easing.type: Easing.InOutQuad
    }

    ColumnLayout {
        visible: dash.source !== null
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        // Header.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.alignment: Qt.AlignBaseline
                    text: qsTr("Subscriptions")
                    font: SubscriptionStyle.title2
                    color: SubscriptionStyle.primary
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.alignment: Qt.AlignBaseline
                    Layout.fillWidth: true
                    text: dash.source ? dash.source.summary : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: SubscriptionStyle.callout
                    color: SubscriptionStyle.textTint(dash.source ? dash.source.summaryTint : "secondary")
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.alignment: Qt.AlignBaseline
                    text: dash.source ? dash.source.updated : ""
                    textFormat: Text.PlainText
                    font: SubscriptionStyle.caption
                    color: SubscriptionStyle.secondary
                }
                Button {
                    objectName: "refreshButton"
                    text: dash.source ? dash.source.refreshLabel : ""
                    enabled: dash.source ? dash.source.canRefresh : false
                    font: SubscriptionStyle.caption
                    icon.source: Style.symbol("arrow.clockwise", SubscriptionStyle.primary)
                    icon.width: 12
                    icon.height: 12
                    topPadding: 3
                    bottomPadding: 3
                    onClicked: dash.source.refresh()
                }
            }

            SubscriptionFlowLayout {
                visible: dash.source ? dash.source.useNow.length > 0 : false
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                spacing: 6

                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    topPadding: 4
                    bottomPadding: 4
                    text: qsTr("Use now")
                    font: SubscriptionStyle.caption
                    color: SubscriptionStyle.secondary
                }
                Repeater {
                    model: dash.source ? dash.source.useNow : []
                    delegate: Rectangle {
                        required property var modelData
                        implicitWidth: pillText.implicitWidth + 16
                        implicitHeight: pillText.implicitHeight + 8
                        radius: height / 2
                        color: Qt.rgba(SubscriptionStyle.accent.r, SubscriptionStyle.accent.g,
                                       SubscriptionStyle.accent.b, 0.12)
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        Text {
                            id: pillText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            anchors.centerIn: parent
                            text: parent.modelData.label
                            textFormat: Text.PlainText
                            font: SubscriptionStyle.caption
                            color: SubscriptionStyle.primary
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: dash.select(parent.modelData.seatID)
                        }
                    }
                }
            }

            Caption {
                text: dash.source ? dash.source.notInstalled : ""
            }
            Caption {
                text: dash.source ? dash.source.caption : ""
            }
            Repeater {
                model: dash.source ? dash.source.errors : []
                delegate: Caption {
                    required property string modelData
                    text: modelData
                }
            }
            RowLayout {
                visible: dash.source ? dash.source.notificationsOff : false
                spacing: 4
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: qsTr("Subscription notifications are off.")
                    font: SubscriptionStyle.caption
                    color: SubscriptionStyle.secondary
                }
                AbstractButton {
                    visible: dash.source ? dash.source.canEnableNotifications : false
                    Accessible.role: Accessible.Button
                    Accessible.name: contentItem.text
                    contentItem: Text {
                        text: qsTr("Enable…")
                        font: SubscriptionStyle.caption
                        color: SubscriptionStyle.accent
                    }
                    onClicked: dash.source.enableNotifications()
                }
            }
        }

        // The cards column and the sidebar.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 16

            Flickable {
                id: cardsFlick
                objectName: "cardsFlick"

                Layout.preferredWidth: dash.source ? dash.source.cardsColumnWidth(dash.width) : 0
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignTop
                clip: true
                contentWidth: width
                contentHeight: cardsColumn.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                // Shown whenever there is more than fits, not only while
                // scrolling: the member sees that more follows.
                ScrollBar.vertical: ScrollBar {
                    objectName: "cardsScrollBar"
                    policy: size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                ColumnLayout {
                    id: cardsColumn
                    width: cardsFlick.width
                    spacing: 0

                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        visible: text !== ""
                        Layout.fillWidth: true
                        Layout.topMargin: 20
                        Layout.bottomMargin: 20
                        text: dash.source ? dash.source.emptyText : ""
                        wrapMode: Text.Wrap
                        font: SubscriptionStyle.callout
                        color: SubscriptionStyle.secondary
                    }
                    GridLayout {
                        id: grid
                        objectName: "cardGrid"

                        readonly property bool desaturated: dash.source ? dash.source.desaturated : false

                        Layout.fillWidth: true
                        Layout.margins: 1
                        columns: dash.source ? dash.source.cardColumns(cardsFlick.width) : 1
                        columnSpacing: 16
                        rowSpacing: 16
                        opacity: desaturated ? 0.4 : 1

                        Repeater {
                            id: cardRepeater
                            model: dash.source ? dash.source.seatCards : []
                            delegate: SubscriptionSeatCard {
                                required property var model
                                card: model
                                desaturated: grid.desaturated
                                Layout.fillWidth: true
                                Layout.preferredWidth: (grid.width - grid.columnSpacing * (grid.columns - 1)) / grid.columns
                                Layout.preferredHeight: implicitHeight
                                Layout.alignment: Qt.AlignTop
                                onSwitchHere: dash.source.switchTo(model.account)
                                onOpenPage: (url) => dash.source.openPage(url)
                            }
                        }
                    }
                }
            }

            ScrollView {
                id: sidebar
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true
                ScrollBar.vertical.objectName: "sidebarScrollBar"
                ScrollBar.vertical.policy: sidebarColumn.implicitHeight > sidebar.availableHeight
                                           ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

                ColumnLayout {
                    id: sidebarColumn
                    width: sidebar.availableWidth
                    spacing: 16

                    Panel {
                        title: qsTr("Attention")
                        Text {
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            visible: dash.source ? dash.source.attention.length === 0 : true
                            text: "Nothing needs attention"
                            font: SubscriptionStyle.callout
                            color: SubscriptionStyle.secondary
                        }
                        Repeater {
                            model: dash.source ? dash.source.attention : []
                            delegate: RowLayout {
                                required property var modelData
                                Layout.fillWidth: true
                                spacing: 8
                                Rectangle {
                                    Layout.alignment: Qt.AlignTop
                                    Layout.topMargin: 5
                                    implicitWidth: 6
                                    implicitHeight: 6
                                    radius: 3
                                    color: SubscriptionStyle.named(parent.modelData.tint, false)
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 3
                                    Text {
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: text
                                        Layout.fillWidth: true
                                        text: modelData.title
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font.family: SubscriptionStyle.callout.family
                                        font.pointSize: SubscriptionStyle.callout.pointSize
                                        font.bold: true
                                        color: SubscriptionStyle.primary
                                    }
                                    Text {
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: text
                                        Layout.fillWidth: true
                                        text: modelData.human
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: SubscriptionStyle.callout
                                        color: SubscriptionStyle.secondary
                                    }
                                }
                            }
                        }
                    }

                    Panel {
                        title: qsTr("Coming up")
                        Text {
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            visible: dash.source ? dash.source.days.length === 0 : true
                            text: "Nothing scheduled in the next 7 days"
                            font: SubscriptionStyle.callout
                            color: SubscriptionStyle.secondary
                        }
                        Repeater {
                            model: dash.source ? dash.source.days : []
                            delegate: ColumnLayout {
                                required property var modelData
                                Layout.fillWidth: true
                                spacing: 10
                                Text {
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    font.family: SubscriptionStyle.caption.family
                                    font.pointSize: SubscriptionStyle.caption.pointSize
                                    font.bold: true
                                    color: SubscriptionStyle.secondary
                                }
                                Repeater {
                                    model: modelData.events
                                    delegate: Text {
                                        required property var modelData
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: text
                                        Layout.fillWidth: true
                                        text: modelData.line
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: SubscriptionStyle.callout
                                        color: modelData.isRenewal ? SubscriptionStyle.accent
                                                                   : SubscriptionStyle.primary
                                    }
                                }
                            }
                        }
                    }

                    Panel {
                        title: qsTr("Spend order")
                        GridLayout {
                            visible: dash.source ? dash.source.spendOrder.length > 0 : false
                            Layout.fillWidth: true
                            columns: 2
                            columnSpacing: 12
                            rowSpacing: 8
                            Repeater {
                                // Two cells per pair: the role, then the seat.
                                model: dash.source ? dash.source.spendOrder.length * 2 : 0
                                delegate: Text {
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                    required property int index
                                    readonly property var pair: dash.source.spendOrder[Math.floor(index / 2)]
                                    Layout.fillWidth: index % 2 === 1
                                    text: index % 2 === 0 ? pair.role : pair.seat
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: SubscriptionStyle.callout
                                    color: index % 2 === 0 ? SubscriptionStyle.secondary
                                                           : SubscriptionStyle.primary
                                }
                            }
                        }
                        Text {
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            visible: dash.source ? dash.source.spendOrder.length === 0 : true
                            text: qsTr("No spend order configured")
                            font: SubscriptionStyle.callout
                            color: SubscriptionStyle.secondary
                        }
                        Text {
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            text: "From ~/.ai-subs/roles.toml"
                            font: SubscriptionStyle.caption
                            color: SubscriptionStyle.secondary
                        }
                        SmallButton {
                            text: qsTr("Edit roles…")
                            onClicked: dash.source.editRoles()
                        }
                        Caption {
                            text: dash.source ? dash.source.rolesMessage : ""
                        }
                    }
                }
            }
        }

        // Footer.
        RowLayout {
            Layout.fillWidth: true
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: dash.source ? dash.source.footer : ""
                textFormat: Text.PlainText
                font: SubscriptionStyle.caption
                color: SubscriptionStyle.secondary
            }
            Item { Layout.fillWidth: true }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: dash.source ? dash.source.fetched : ""
                textFormat: Text.PlainText
                font: SubscriptionStyle.caption
                color: SubscriptionStyle.secondary
            }
        }
    }

    component Caption: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: text !== ""
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: SubscriptionStyle.caption
        color: SubscriptionStyle.secondary
    }

    component Panel: Rectangle {
        default property alias content: panelColumn.data
        property alias title: panelTitle.text
        Layout.fillWidth: true
        implicitHeight: panelColumn.implicitHeight + 24
        radius: 8
        color: SubscriptionStyle.panel
        ColumnLayout {
            id: panelColumn
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 10
            Text {
                id: panelTitle
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font: SubscriptionStyle.headline
                color: SubscriptionStyle.primary
            }
        }
    }
}
