import QtQuick
import Nivor.Ui

// A loading mark beside the text, while a page waits.
SectionCard {
    id: card
    property alias text: label.text
    property int kind: LoadingKind.Working

    Row {
        width: parent.width
        spacing: 14
        LoadingMark {
            id: mark
            anchors.verticalCenter: parent.verticalCenter
            kind: card.kind
            size: 40
        }
        NivorText {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - mark.width - parent.spacing
        }
    }
}
