import QtQuick
import Nivor.Ui

// Text in one of the theme's styles; plain text always, since much of what
// is shown comes from outside.
Text {
    property string textStyle: "bodyMedium"
    // Instead of `font.*`, which would drop the style's font families.
    property bool bold: false
    // 0: the style's own size.
    property int pixelSize: 0
    font: Theme.styledFont(textStyle, bold, pixelSize)
    lineHeight: Theme.lineHeight(textStyle)
    lineHeightMode: Text.ProportionalHeight
    color: textStyle === "bodySmall" ? Theme.colors.textMuted : Theme.colors.text
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
}
