import QtQuick
import Nivor.Ui

// Its children, one under another, inside `padding` on a rounded, bordered
// card. Children take the card's inner width.
Rectangle {
    id: card
    default property alias content: inner.data
    property real padding: 16
    property alias spacing: inner.spacing

    implicitHeight: inner.implicitHeight + 2 * padding
    radius: Theme.measures.cardRadius
    color: Theme.colors.surface
    border.width: 1
    border.color: Theme.colors.hairline

    Column {
        id: inner
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        spacing: 10
    }
}
