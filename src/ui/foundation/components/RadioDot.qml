import QtQuick
import Nivor.Ui

Rectangle {
    property bool selected
    width: 22; height: 22; radius: 11
    color: selected ? Theme.colors.accent : "transparent"
    border.width: selected ? 0 : 2
    border.color: Theme.colors.outlineStrong
    Rectangle {
        anchors.centerIn: parent
        visible: parent.selected
        width: 8; height: 8; radius: 4
        color: Theme.colors.onAccent
    }
}
