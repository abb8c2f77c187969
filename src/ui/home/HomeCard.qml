import QtQuick
import Nivor.Ui

// A rounded card of the home screen around its content: accent-filled,
// highlighted (thick accent border), tinted, or plain.
Rectangle {
    id: card
    default property alias content: column.data
    property real innerSpacing: 14
    property real padding: 20
    property bool accent: false
    property bool highlighted: false
    property bool tinted: false
    readonly property real contentWidth: width - 2 * padding
    // The dark theme's strong accent is a light tint for text: white text
    // needs its dark primary under it.
    readonly property color accentFill: Theme.dark ? Theme.colors.primary : Theme.colors.accentStrong

    implicitHeight: column.implicitHeight + 2 * padding
    radius: 20
    color: accent ? accentFill : tinted ? Theme.colors.accentSoft : Theme.colors.surface
    border.color: accent ? accentFill : highlighted ? Theme.colors.accent
                : tinted ? Theme.colors.accentSoftBorder : Theme.colors.outline
    border.width: highlighted ? 2 : 1

    Column {
        id: column
        x: card.padding
        y: card.padding
        width: card.contentWidth
        spacing: card.innerSpacing
    }
}
