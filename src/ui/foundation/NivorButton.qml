import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The theme's buttons: "filled" (56 high), "danger" (filled, destructive),
// "outlined" (52 high) and "text". overAccent: placed on an accent panel.
Button {
    id: control
    property string kind: "filled"
    property bool overAccent: false
    readonly property bool filled: kind === "filled" || kind === "danger"

    // A label too long for the width takes a second line rather than an
    // ellipsis; the button grows with it.
    implicitHeight: Math.max(filled ? 56 : kind === "outlined" ? 52 : 44,
                             implicitContentHeight + 16)
    implicitWidth: kind === "text" ? Math.max(44, implicitContentWidth + leftPadding + rightPadding)
                                   : implicitContentWidth + leftPadding + rightPadding
    leftPadding: kind === "text" ? 8 : 20
    rightPadding: leftPadding
    opacity: enabled || (overAccent && kind === "filled") ? 1 : 0.45
    Accessible.name: text

    font: Theme.font(filled ? "buttonFilled" : kind === "outlined" ? "buttonOutlined" : "buttonText")

    contentItem: Text {
        text: control.text
        font: control.font
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: control.overAccent && control.kind === "filled"
             ? (control.enabled ? Theme.colors.accentDeep : Qt.rgba(Theme.colors.accentDeep.r, Theme.colors.accentDeep.g, Theme.colors.accentDeep.b, 0.6))
             : control.kind === "outlined" ? Theme.colors.text
             : control.kind === "text" ? (control.down ? Theme.colors.accent : Theme.colors.accentStrong)
             : Theme.colors.onAccent
    }
    background: Rectangle {
        radius: control.filled ? 16 : control.kind === "outlined" ? 14 : 10
        color: control.overAccent && control.kind === "filled"
             ? (control.enabled ? Theme.colors.onAccentMuted : Qt.rgba(Theme.colors.onAccentMuted.r, Theme.colors.onAccentMuted.g, Theme.colors.onAccentMuted.b, 0.45))
             : control.kind === "filled" ? (control.down ? Qt.darker(Theme.colors.primary, 1.15) : Theme.colors.primary)
             : control.kind === "danger" ? (control.down ? Qt.darker(Theme.colors.danger, 1.15) : Theme.colors.danger)
             : control.kind === "outlined" ? (control.down ? Theme.colors.surfaceMuted : Theme.colors.surface)
             : (control.down ? Theme.colors.accentSoft : "transparent")
        border.width: control.kind === "outlined" ? 1 : 0
        border.color: Theme.colors.outline
    }
}
