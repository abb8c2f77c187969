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

    implicitHeight: column.implicitHeight + 2 * padding
    radius: 20
    color: accent ? Theme.colors.accentStrong : tinted ? Theme.colors.accentSoft : Theme.colors.surface
    border.color: accent ? Theme.colors.accentStrong : highlighted ? Theme.colors.accent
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
