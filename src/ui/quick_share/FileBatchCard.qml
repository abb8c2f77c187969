import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// A batch on its way, or finished: status, names, progress and what can be
// done with it now.
FileCardFrame {
    id: card
    required property FileBatch batch
    required property SessionFiles files
    property bool overPicture: false

    readonly property string stateName: batch ? batch.stateName : ""
    readonly property bool incoming: batch ? batch.incoming : false
    readonly property bool running: stateName === "waiting" || stateName === "moving"

    objectName: incoming ? "incoming-files" : "outgoing-files"
    Accessible.name: objectName
    Accessible.role: Accessible.Grouping
    colors: FileCardColors { overPicture: card.overPicture }

    Item {
        width: parent.width
        implicitHeight: Math.max(status.implicitHeight, cancelButton.visible ? cancelButton.implicitHeight : 32)

        FileCardMark {
            id: directionMark
            kind: card.incoming ? "download" : "upload"
            color: card.colors.title
            anchors.verticalCenter: parent.verticalCenter
        }
        NivorText {
            id: status
            objectName: "files-status"
            anchors.left: directionMark.right
            anchors.leftMargin: 8
            anchors.right: cancelButton.visible ? cancelButton.left : closeButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            textStyle: "titleMedium"
            // One line's height, so the text centres on the marks beside it.
            lineHeight: 1
            color: card.colors.title
            text: card.batch ? card.batch.statusText : ""
        }
        FileCardButton {
            id: cancelButton
            objectName: "cancel-files"
            visible: card.running
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width / 2)
            colors: card.colors
            text: qsTr("Cancel")
            onClicked: if (card.files) card.files.cancel(card.batch)
        }
        AbstractButton {
            id: closeButton
            objectName: "close-files"
            visible: !card.running
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            Accessible.name: objectName
            Accessible.description: qsTr("Close")
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Close")
            background: Rectangle {
                radius: 16
                color: closeButton.down ? card.colors.buttonDown : "transparent"
            }
            contentItem: FileCardMark {
                kind: "close"
                color: card.colors.title
            }
            onClicked: if (card.files) card.files.dismiss(card.batch)
        }
    }
    NivorText {
        objectName: "files-names"
        width: parent.width
        textStyle: "bodySmall"
        color: card.colors.secondary
        text: card.batch ? card.batch.names : ""
        maximumLineCount: 2
        elide: Text.ElideRight
        wrapMode: Text.WrapAnywhere
    }
    Rectangle {
        id: track
        objectName: "files-progress"
        visible: card.stateName === "moving"
        width: parent.width
        height: 6
        radius: 3
        clip: true
        color: card.colors.track
        readonly property bool endless: card.batch ? card.batch.total <= 0 : false

        Rectangle {
            visible: !track.endless
            height: parent.height
            radius: 3
            width: parent.width * (card.batch ? card.batch.percent : 0) / 100
            color: card.colors.accent
        }
        Rectangle {
            id: runner
            visible: track.endless
            height: parent.height
            radius: 3
            width: parent.width / 3
            color: card.colors.accent
            x: Theme.reducedMotion ? parent.width / 3 : 0
            NumberAnimation on x {
                running: track.endless && track.visible && !Theme.reducedMotion
                from: -runner.width
                to: track.width
                duration: 1200
                loops: Animation.Infinite
            }
        }
    }
    FileCardButton {
        objectName: "reveal-files"
        visible: card.incoming && card.stateName === "done"
        colors: card.colors
        mark: "folder"
        text: card.files && card.files.device ? card.files.device.revealLabel : ""
        onClicked: if (card.files) card.files.reveal(card.batch)
    }
}
