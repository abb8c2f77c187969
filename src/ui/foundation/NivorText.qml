import QtQuick
import Nivor.Ui

// Text in one of the theme's styles; plain text always, since much of what
// is shown comes from outside.
Text {
    property string textStyle: "bodyMedium"
    font: Theme.font(textStyle)
    lineHeight: Theme.lineHeight(textStyle)
    lineHeightMode: Text.ProportionalHeight
    color: textStyle === "bodySmall" ? Theme.colors.textMuted : Theme.colors.text
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
}
