import QtQuick
import QtQuick.Controls

// Hover help whose text is shown as written: a data text never turns into
// markup.
ToolTip {
    id: tip
    delay: 600
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        color: tip.palette.toolTipText
        wrapMode: Text.Wrap
    }
}
