import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The theme's one button, in five kinds: Filled (a page's main action, 56
// high), Danger (filled, destructive), Outlined (the other actions, 52
// high), Text (accent label) and Quiet (low emphasis, label in textColor).
// overAccent: placed on an accent panel. A button with a key (objectName) is
// named by it for assistive technology and carries its text as description.
Button {
    id: control
    enum Kind { Filled, Danger, Outlined, Text, Quiet }
    property int kind: NivorButton.Filled
    property bool overAccent: false
    // The Quiet kind's label colour (the danger colour for "Cancel sharing").
    property color textColor: Theme.colors.textSecondary
    readonly property bool filled: kind === NivorButton.Filled || kind === NivorButton.Danger
    readonly property bool plain: kind === NivorButton.Text || kind === NivorButton.Quiet

    // A label too long for the width takes a second line rather than an
    // ellipsis; the button grows with it. A quiet button keeps one line.
    implicitHeight: kind === NivorButton.Quiet ? Theme.measures.touchTarget
                  : Math.max(filled ? Theme.measures.filledButtonHeight
                                    : kind === NivorButton.Outlined ? Theme.measures.outlinedButtonHeight
                                                                    : Theme.measures.touchTarget,
                             implicitContentHeight + 16)
    implicitWidth: plain ? Math.max(Theme.measures.touchTarget, implicitContentWidth + leftPadding + rightPadding)
                         : implicitContentWidth + leftPadding + rightPadding
    leftPadding: kind === NivorButton.Text ? 8 : kind === NivorButton.Quiet ? 10 : 20
    rightPadding: leftPadding
    opacity: enabled || (overAccent && kind === NivorButton.Filled) ? 1 : 0.45
    Accessible.name: objectName !== "" ? objectName : text
    Accessible.description: text

    font: Theme.font(filled ? "buttonFilled" : kind === NivorButton.Outlined ? "buttonOutlined" : "buttonText")

    contentItem: Text {
        text: control.text
        font: control.font
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: control.kind === NivorButton.Quiet ? Text.NoWrap : Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: control.overAccent && control.kind === NivorButton.Filled
             ? (control.enabled ? Theme.colors.accentDeep : Qt.rgba(Theme.colors.accentDeep.r, Theme.colors.accentDeep.g, Theme.colors.accentDeep.b, 0.6))
             : control.kind === NivorButton.Outlined ? Theme.colors.text
             : control.kind === NivorButton.Text ? (control.down ? Theme.colors.accent : Theme.colors.accentStrong)
             : control.kind === NivorButton.Quiet ? control.textColor
             : Theme.colors.onAccent
    }
    background: Rectangle {
        radius: control.filled ? Theme.measures.filledButtonRadius
              : control.kind === NivorButton.Outlined ? Theme.measures.outlinedButtonRadius
                                                      : Theme.measures.smallRadius
        color: control.overAccent && control.kind === NivorButton.Filled
             ? (control.enabled ? Theme.colors.onAccentMuted : Qt.rgba(Theme.colors.onAccentMuted.r, Theme.colors.onAccentMuted.g, Theme.colors.onAccentMuted.b, 0.45))
             : control.kind === NivorButton.Filled ? (control.down ? Qt.darker(Theme.colors.primary, 1.15) : Theme.colors.primary)
             : control.kind === NivorButton.Danger ? (control.down ? Qt.darker(Theme.colors.danger, 1.15) : Theme.colors.danger)
             : control.kind === NivorButton.Outlined ? (control.down ? Theme.colors.surfaceMuted : Theme.colors.surface)
             : control.kind === NivorButton.Quiet ? (control.down ? Theme.colors.surfaceMuted : "transparent")
             : (control.down ? Theme.colors.accentSoft : "transparent")
        border.width: control.kind === NivorButton.Outlined ? 1 : 0
        border.color: Theme.colors.outline
    }
}
