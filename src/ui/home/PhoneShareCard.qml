import QtQuick
import Nivor.Ui

// The narrow layout's share card: the title and the button that starts a
// share; disabled (half strength) while a share runs.
HomeCard {
    id: card
    objectName: "home-share-card"
    property bool available: true
    signal start()

    accent: true
    opacity: available ? 1 : 0.5

    ShareCardTitle { width: parent.width }
    NivorButton {
        objectName: "home-share-start"
        Accessible.name: objectName
        Accessible.description: text
        width: parent.width
        kind: NivorButton.Filled
        overAccent: true
        enabled: card.available
        text: qsTr("Create a QR and 12-digit code")
        onClicked: card.start()
    }
}
