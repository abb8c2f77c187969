import QtQuick
import QtQuick.Controls.Basic

// A tooltip whose text is shown as plain text: it may carry a peer's name.
ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
