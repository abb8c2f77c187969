pragma ComponentBehavior: Bound
import QtQuick
import Nivor.Ui

// A session's file cards: the incoming batch first (its offer card while it
// waits for an answer), then the outgoing one. A text that an answer gives
// comes out as message() for the screen's message bar.
// Each card is a Repeater of at most one: a Loader in Qt 6.4 refuses a
// component bound to this file, and the binding lets qmllint check the reads.
Column {
    id: panel
    property SessionFiles files: null
    property bool overPicture: false
    signal message(string text)

    readonly property FileBatch receiving: files ? files.receiving : null
    readonly property FileBatch sending: files ? files.sending : null

    objectName: "file-panel"
    spacing: 10

    Connections {
        target: panel.files
        function onMessage(text) { panel.message(text) }
    }

    Repeater {
        model: panel.receiving !== null && panel.receiving.stateName === "asking" ? 1 : 0
        delegate: FileOfferCard {
            width: panel.width
            batch: panel.receiving
            files: panel.files
            overPicture: panel.overPicture
        }
    }
    Repeater {
        model: panel.receiving !== null && panel.receiving.stateName !== "asking" ? 1 : 0
        delegate: FileBatchCard {
            width: panel.width
            batch: panel.receiving
            files: panel.files
            overPicture: panel.overPicture
        }
    }
    Repeater {
        model: panel.sending !== null ? 1 : 0
        delegate: FileBatchCard {
            width: panel.width
            batch: panel.sending
            files: panel.files
            overPicture: panel.overPicture
        }
    }
}
