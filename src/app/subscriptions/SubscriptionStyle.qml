pragma Singleton
import QtQuick
import Corvane

// The subscriptions views' colours and type scale. A colour role is a name
// the presenters give ("secondary", "green", "orange", "red", "gray",
// "accent", a badge's "teal"...). With `desaturated` every colour is its
// luminance grey.
QtObject {
    readonly property SystemPalette palette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property font base: Qt.application.font

    readonly property font title2: Qt.font({ family: base.family, pointSize: base.pointSize + 5, bold: true })
    readonly property font headline: Qt.font({ family: base.family, pointSize: base.pointSize + 1, bold: true })
    readonly property font callout: Qt.font({ family: base.family, pointSize: base.pointSize })
    readonly property font caption: Qt.font({ family: base.family, pointSize: Math.max(7, base.pointSize - 1.5) })
    readonly property font caption2: Qt.font({ family: base.family, pointSize: Math.max(6.5, base.pointSize - 2.5) })

    readonly property color secondary: palette.placeholderText
    readonly property color accent: palette.highlight
    readonly property color primary: palette.windowText
    readonly property color panel: Qt.rgba(primary.r, primary.g, primary.b, 0.06)

    readonly property var fixed: ({
        "green": "#34a853",
        "orange": "#f29900",
        "red": "#d93025",
        "gray": "#8e8e93",
        "teal": "#30b0c7",
        "indigo": "#5856d6",
        "purple": "#af52de"
    })

    function grey(c) {
        const l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b
        return Qt.rgba(l, l, l, c.a)
    }

    function named(name, desaturated) {
        const c = name === "secondary" ? secondary
                : name === "accent" ? accent
                : name === "primary" ? primary
                : Qt.color(fixed[name] || fixed.gray)
        return desaturated ? grey(c) : c
    }

    // A text in a colour role: the bright fills of bars and dots are too
    // faint to read on the window, so alarm texts take the style's text
    // colours for them.
    function textTint(name) {
        return name === "orange" ? Style.warning
             : name === "red" ? Style.danger
             : name === "green" ? Style.success
             : named(name, false)
    }
}
