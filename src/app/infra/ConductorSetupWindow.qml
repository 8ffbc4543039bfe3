import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// "Set up conductor": the organisation, slug, port and the six credentials,
// the dry run and the real setup, and the steps as they stream in. Every
// text, visibility and enablement comes from `view`. Closing hides the
// window; a run going on ends on its own.
Window {
    id: window

    property ViewContext context
    property ConductorSetupWindowPresenter view: context ? InfraViews.setupWindow(context, window) : null

    title: qsTr("Set up conductor")
    width: 480
    height: 520
    minimumWidth: 480
    minimumHeight: 520
    color: Style.background

    onVisibleChanged: {
        if (!view)
            return
        if (visible)
            view.shown()
        else
            view.hidden()
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.close()
    }

    function tint(role) {
        return role === "green" ? Style.success : role === "red" ? Style.danger : Style.secondaryText
    }

    ScrollView {
        id: scroll

        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: content.implicitHeight + 40
        // The bar shows only when the content is taller than the window.
        ScrollBar.vertical.objectName: "setupScrollBar"
        ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn
                                                                   : ScrollBar.AlwaysOff

        ColumnLayout {
            id: content
            objectName: "setupContent"

            x: 20
            y: 20
            width: scroll.availableWidth - 40
            spacing: 12
            visible: window.view !== null

            Text {
                text: qsTr("Set up conductor")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.family: Style.base.family
                font.pointSize: Style.base.pointSize + 5
                font.bold: true
                color: Style.text
            }

            ColumnLayout {
                objectName: "setupForm"
                Layout.fillWidth: true
                spacing: 8
                enabled: window.view && !window.view.running

                RowLayout {
                    spacing: 8
                    Label {
                        text: qsTr("Organisation")
                        textFormat: Text.PlainText
                    }
                    ComboBox {
                        id: picker
                        Layout.fillWidth: true
                        model: window.view ? window.view.hosts : []
                        currentIndex: window.view ? window.view.hosts.indexOf(window.view.host) : -1
                        onActivated: window.view.host = currentText
                        Accessible.name: qsTr("Organisation")
                    }
                }

                // A filled field hides its placeholder: the titles stand
                // beside the fields.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Label {
                        text: qsTr("Slug")
                        textFormat: Text.PlainText
                    }
                    TextField {
                        Layout.fillWidth: true
                        placeholderText: qsTr("Slug")
                        Accessible.name: qsTr("Slug")
                        text: window.view ? window.view.slug : ""
                        onTextEdited: window.view.slug = text
                    }
                    Label {
                        Layout.leftMargin: 4
                        text: qsTr("Port")
                        textFormat: Text.PlainText
                    }
                    TextField {
                        Layout.preferredWidth: 88
                        placeholderText: qsTr("Port")
                        Accessible.name: qsTr("Port")
                        inputMethodHints: Qt.ImhDigitsOnly
                        text: window.view ? window.view.port : ""
                        onTextEdited: window.view.port = text
                    }
                }

                // Hidden characters hide a placeholder: each field has its
                // title beside it.
                GridLayout {
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 8
                    rowSpacing: 8

                    Repeater {
                        model: window.view ? window.view.secretLabels : []

                        delegate: Label {
                            required property string modelData
                            required property int index

                            Layout.row: index
                            Layout.column: 0
                            text: modelData
                            textFormat: Text.PlainText
                        }
                    }
                    Repeater {
                        model: window.view ? window.view.secretLabels : []

                        delegate: TextField {
                            required property string modelData
                            required property int index

                            Layout.row: index
                            Layout.column: 1
                            Layout.fillWidth: true
                            placeholderText: modelData
                            Accessible.name: modelData
                            // Qt reads no name for an item flagged as a
                            // password edit, and the field flags itself so
                            // once assistive technology runs; the field still
                            // reports its hidden echo to it, and now its name.
                            Accessible.onPasswordEditChanged: if (Accessible.passwordEdit) Accessible.passwordEdit = false
                            echoMode: TextInput.Password
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                            text: window.view ? window.view.secrets[index] : ""
                            onTextEdited: window.view.setSecret(index, text)
                        }
                    }
                }

                // One line, as wide as the window allows: a wrapping text
                // here kept the height of an earlier, narrower layout pass,
                // and the link below it lay on the buttons.
                Text {
                    Layout.fillWidth: true
                    text: qsTr("These are minted by hand today; paste them from the org console")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Style.caption
                    color: Style.secondaryText
                }

                Text {
                    text: qsTr("Conductor runbook")
                    textFormat: Text.PlainText
                    font.family: Style.caption.family
                    font.pointSize: Style.caption.pointSize
                    font.underline: true
                    color: enabled ? Style.link : Style.secondaryText
                    Accessible.role: Accessible.Link
                    Accessible.name: text

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler {
                        onTapped: window.view.openRunbook()
                    }
                }
            }

            Text {
                visible: window.view && window.view.note !== ""
                Layout.fillWidth: true
                text: window.view ? window.view.note : ""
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
                    text: qsTr("Dry run")
                    enabled: window.view && window.view.canRun
                    onClicked: window.view.run(true)
                }
                Button {
                    text: qsTr("Set up")
                    highlighted: true
                    enabled: window.view && window.view.canRun
                    onClicked: window.view.run(false)
                }
                Item {
                    Layout.fillWidth: true
                }
                BusyIndicator {
                    padding: 0
                    visible: running
                    running: window.view !== null && window.view.running
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                }
            }

            Repeater {
                model: window.view ? window.view.setupSteps : []

                delegate: ColumnLayout {
                    required property var model

                    Layout.fillWidth: true
                    spacing: 3

                    RowLayout {
                        spacing: 6

                        BusyIndicator {
                            padding: 0
                            visible: model.mark === "spinner"
                            running: visible
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                        }
                        Image {
                            visible: model.mark !== "spinner"
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            sourceSize: Qt.size(16, 16)
                            source: visible ? Style.symbol(model.mark, window.tint(model.colour)) : ""
                        }
                        Text {
                            text: model.name
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            textFormat: Text.PlainText
                            font: Style.callout
                            color: Style.text
                        }
                    }
                    TextEdit {
                        Layout.fillWidth: true
                        text: model.detail
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font: Style.caption
                        color: Style.secondaryText
                    }
                }
            }

            TextEdit {
                visible: window.view && window.view.failure !== ""
                Layout.fillWidth: true
                text: window.view ? window.view.failure : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Style.callout
                color: Style.danger
            }

            Text {
                visible: window.view && window.view.success !== ""
                text: window.view ? window.view.success : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font: Style.callout
                color: Style.success
            }

            Button {
                visible: window.view && window.view.canOpenConductor
                text: qsTr("Open conductor")
                onClicked: window.view.openConductor()
            }
        }
    }
}
