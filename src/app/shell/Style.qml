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
    // The accent of a pressed symbol; a selection's background.
    readonly property color tint: palette.highlight
    readonly property color separator: palette.mid
    readonly property color hover: Qt.rgba(text.r, text.g, text.b, 0.08)
    // Texts in these colours stay readable on the window (at least 4.5:1),
    // light or dark: each has a dark variant for a light window and a light
    // one for a dark window (a dark desktop theme).
    readonly property color warning: onWindow("#8a5300", "#f0a848")
    readonly property color danger: onWindow("#c0392b", "#ff8f80")
    readonly property color success: onWindow("#2a7230", "#7fd18a")
    // Links and text buttons in the accent: a highlight is a selection's
    // background, often too dark (or too light) to read as text.
    readonly property color link: onWindow("#1a5fb4", "#8cb8f0")

    // WCAG's relative luminance of a colour.
    function luminance(c) {
        const channel = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
    }
    // Of a tint's two variants, the one that reads better on the window.
    function onWindow(forLightWindow, forDarkWindow) {
        const light = Qt.color(forLightWindow)
        const dark = Qt.color(forDarkWindow)
        const window = luminance(background)
        const contrast = c => {
            const l = luminance(c)
            return (Math.max(l, window) + 0.05) / (Math.min(l, window) + 0.05)
        }
        return contrast(light) >= contrast(dark) ? light : dark
    }

    // The image of a symbol of the catalog in `color` ("circle" when the
    // catalog has no such symbol).
    function symbol(name, color) {
        return "image://symbol/" + String(color).substring(1) + "/" + name
    }
}
