import QtQuick
import Nivor.Ui

// A round badge: the photo when one decodes, else the name's first
// character ("?" for a blank name).
Rectangle {
    id: badge
    property string name
    property real size: 44
    property bool accent
    property var photo: null

    readonly property string letter: {
        const trimmed = name.trim()
        return trimmed === "" ? "?" : String.fromCodePoint(trimmed.codePointAt(0))
    }

    width: size
    height: size
    radius: size / 2
    color: accent ? Theme.colors.accentSoft : Theme.colors.secondaryContainer

    Text {
        anchors.centerIn: parent
        visible: !picture.valid
        text: badge.letter
        textFormat: Text.PlainText
        font.family: Theme.font("bodyMedium").family
        font.pixelSize: Math.round(badge.size * 0.4)
        font.bold: true
        color: badge.accent ? Theme.colors.accentStrong : Theme.colors.onSecondaryContainer
    }
    PeerPhoto {
        id: picture
        objectName: valid ? "name-badge-photo" : ""
        Accessible.name: objectName
        anchors.fill: parent
        visible: valid
        photo: badge.photo ? badge.photo : new ArrayBuffer(0)
    }
}
