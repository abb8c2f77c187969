import QtQuick
import Nivor.Ui

// The two looks of the file cards: the theme's roles on a page, a dark,
// nearly opaque card over the remote picture.
QtObject {
    property bool overPicture: false
    readonly property color background: overPicture ? Theme.viewer.card : Theme.colors.surface
    readonly property color border: overPicture ? Theme.viewer.cardBorder : Theme.colors.outline
    readonly property color title: overPicture ? Theme.viewer.text : Theme.colors.text
    readonly property color secondary: overPicture ? Theme.viewer.cardTextMuted : Theme.colors.textMuted
    readonly property color track: overPicture ? Theme.viewer.cardBorder : Theme.colors.neutral
    readonly property color buttonText: title
    readonly property color buttonBorder: overPicture ? Theme.viewer.cardTextMuted : Theme.colors.outline
    readonly property color buttonDown: overPicture ? Theme.viewer.cardPressed : Theme.colors.surfaceMuted
    readonly property color accent: Theme.colors.accent
}
