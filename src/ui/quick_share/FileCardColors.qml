import QtQuick
import Nivor.Ui

// The two looks of the file cards: the theme's roles on a page, a dark,
// nearly opaque card over the remote picture.
QtObject {
    property bool overPicture: false
    readonly property color background: overPicture ? "#f21c1f22" : Theme.colors.surface
    readonly property color border: overPicture ? "#3a4046" : Theme.colors.outline
    readonly property color title: overPicture ? "#ffffff" : Theme.colors.text
    readonly property color secondary: overPicture ? "#b7bec4" : Theme.colors.textMuted
    readonly property color track: overPicture ? "#3a4046" : Theme.colors.neutral
    readonly property color buttonText: title
    readonly property color buttonBorder: overPicture ? "#b7bec4" : Theme.colors.outline
    readonly property color buttonDown: overPicture ? "#33ffffff" : Theme.colors.surfaceMuted
    readonly property color accent: Theme.colors.accent
}
