import QtQuick
import Nivor.Ui

// A device picture (JPEG bytes) fitted inside a rounded box; a picture that
// does not decode leaves the box empty.
Rectangle {
    id: box
    objectName: "device-snapshot"
    property var picture: null
    property real pictureHeight: 0

    implicitHeight: pictureHeight > 0 ? pictureHeight : 160
    radius: 12
    color: Theme.colors.neutral
    clip: true
    Accessible.name: "device-snapshot"

    PeerPhoto {
        anchors.fill: parent
        anchors.margins: 4
        round: false
        photo: box.picture ? box.picture : new ArrayBuffer(0)
    }
}
