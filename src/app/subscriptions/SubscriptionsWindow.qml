import QtQuick
import Corvane

// The "subscriptions" window: the dashboard, its frame kept between runs.
// The dashboard (and its minute rebuild) exists only while the window shows.
Window {
    id: window

    property ViewContext context
    readonly property SubscriptionWindowFrame frame:
        context ? SubscriptionsViews.frame(context, window) : null

    title: qsTr("Subscriptions")
    width: 960
    height: 640
    minimumWidth: 760
    minimumHeight: 520
    color: Style.background

    onFrameChanged: if (frame) frame.registerWindow(window)
    Component.onCompleted: if (frame) frame.registerWindow(window)

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.close()
    }

    Loader {
        anchors.fill: parent
        active: window.visible
        sourceComponent: SubscriptionsDashboard {
            context: window.context
        }
    }
}
