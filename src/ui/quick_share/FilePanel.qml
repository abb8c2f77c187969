import QtQuick
import Nivor.Ui

// A session's file cards: the incoming batch first (its offer card while it
// waits for an answer), then the outgoing one. A text that an answer gives
// comes out as message() for the screen's message bar.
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

    Loader {
        width: panel.width
        active: panel.receiving !== null && panel.receiving.stateName === "asking"
        visible: active
        sourceComponent: FileOfferCard {
            width: panel.width
            batch: panel.receiving
            files: panel.files
            overPicture: panel.overPicture
        }
    }
    Loader {
        width: panel.width
        active: panel.receiving !== null && panel.receiving.stateName !== "asking"
        visible: active
        sourceComponent: FileBatchCard {
            width: panel.width
            batch: panel.receiving
            files: panel.files
            overPicture: panel.overPicture
        }
    }
    Loader {
        width: panel.width
        active: panel.sending !== null
        visible: active
        sourceComponent: FileBatchCard {
            width: panel.width
            batch: panel.sending
            files: panel.files
            overPicture: panel.overPicture
        }
    }
}
