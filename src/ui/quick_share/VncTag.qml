import QtQuick
import Nivor.Ui

// Marks a VNC tab; larger and pill-shaped where there is room. `ink` suits
// the theme's surfaces; the dark tab strip gives its own.
Rectangle {
    objectName: "remote-tab-vnc"
    property bool large: false
    property color ink: Theme.colors.textMuted
    implicitWidth: label.implicitWidth + (large ? 14 : 8)
    implicitHeight: large ? 20 : 15
    radius: large ? height / 2 : 4
    color: "transparent"
    border.width: 1
    border.color: ink
    Text {
        id: label
        anchors.centerIn: parent
        text: "VNC"
        textFormat: Text.PlainText
        color: parent.ink
        font.pixelSize: parent.large ? 11 : 9
        font.bold: true
    }
}
