import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The theme's text field: surface fill, outline border, accent when focused;
// overAccent: placed on an accent panel.
TextField {
    id: control
    property bool overAccent: false
    leftPadding: Theme.measures.fieldPaddingX
    rightPadding: Theme.measures.fieldPaddingX
    topPadding: Theme.measures.fieldPaddingY
    bottomPadding: Theme.measures.fieldPaddingY
    font: Theme.bodyLarge
    color: Theme.colors.text
    // textFaint is for what is off; a hint must still be read.
    placeholderTextColor: Theme.colors.textMuted
    selectionColor: Theme.colors.accentSoft
    selectedTextColor: Theme.colors.text
    Accessible.name: placeholderText

    background: Rectangle {
        implicitWidth: 200
        radius: Theme.measures.mediumRadius
        color: Theme.colors.surface
        border.width: control.activeFocus ? 2 : 1
        border.color: control.overAccent ? (control.activeFocus ? Theme.colors.accentDeep : Theme.colors.onAccentMuted)
                                       : (control.activeFocus ? Theme.colors.accent : Theme.colors.outline)
    }
}
