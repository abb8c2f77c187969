pragma ComponentBehavior: Bound
import QtQuick
import Nivor.Ui

// An incoming offer waiting for this user's answer.
FileCardFrame {
    id: card
    required property FileBatch batch
    required property SessionFiles files
    property bool overPicture: false

    objectName: "file-offer"
    Accessible.name: objectName
    Accessible.role: Accessible.Grouping
    highlighted: true
    colors: FileCardColors { overPicture: card.overPicture }

    NivorText {
        width: parent.width
        textStyle: "titleMedium"
        color: card.colors.title
        text: card.batch ? card.batch.offerTitle : ""
    }
    Repeater {
        model: card.batch ? card.batch.shownFiles : []
        delegate: FileCardRow {
            required property var modelData
            width: parent ? parent.width : 0
            name: modelData.name
            sizeText: modelData.sizeText
            colors: card.colors
        }
    }
    NivorText {
        width: parent.width
        textStyle: "bodySmall"
        color: card.colors.secondary
        text: qsTr("Files will go to %1 and will not open by themselves")
              .arg(card.files && card.files.device ? card.files.device.savedWhere : "")
    }
    Row {
        width: parent.width
        spacing: 10
        FileCardButton {
            objectName: "accept-files"
            width: (parent.width - parent.spacing) / 2
            colors: card.colors
            text: qsTr("Accept files")
            onClicked: if (card.files) card.files.acceptFiles()
        }
        FileCardButton {
            objectName: "decline-files"
            width: (parent.width - parent.spacing) / 2
            colors: card.colors
            text: qsTr("Decline")
            onClicked: if (card.files) card.files.decline()
        }
    }
}
