pragma Singleton
import QtQuick

// The text styles and colours every view uses, from the desktop palette.
QtObject {
    id: style

    readonly property SystemPalette palette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property font base: Qt.application.font

    readonly property font headline: Qt.font({ family: base.family, pointSize: base.pointSize + 2, bold: true })
    readonly property font body: Qt.font({ family: base.family, pointSize: base.pointSize })
    readonly property font callout: Qt.font({ family: base.family, pointSize: base.pointSize })
    readonly property font caption: Qt.font({ family: base.family, pointSize: Math.max(7, base.pointSize - 1.5) })
    readonly property font monospaced: Qt.font({ family: "DejaVu Sans Mono", pointSize: base.pointSize - 1 })

    readonly property color text: palette.windowText
    readonly property color secondaryText: Qt.rgba(text.r, text.g, text.b, 0.62)
    readonly property color background: palette.window
    readonly property color tint: palette.highlight
    readonly property color separator: palette.mid
    readonly property color hover: Qt.rgba(text.r, text.g, text.b, 0.08)
    // Texts in these colours stay readable on the window (at least 4.5:1).
    readonly property color warning: "#8a5300"
    readonly property color danger: "#c0392b"
    readonly property color success: "#2a7230"

    // The image of a symbol of the catalog in `color` ("circle" when the
    // catalog has no such symbol).
    function symbol(name, color) {
        return "image://symbol/" + String(color).substring(1) + "/" + name
    }
}
