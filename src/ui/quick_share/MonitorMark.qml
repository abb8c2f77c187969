import QtQuick
import Nivor.Ui

// A small drawn monitor: a screen on a stand.
Item {
    property color color: Theme.viewer.text
    property real size: 14
    width: size; height: size
    Rectangle {
        width: parent.width; height: parent.height * 0.7
        radius: 1.5
        color: "transparent"
        border.width: Math.max(1, parent.size / 10); border.color: parent.color
    }
    Rectangle {
        x: parent.width * 0.3; y: parent.height * 0.84
        width: parent.width * 0.4; height: Math.max(1, parent.size / 10)
        color: parent.color
    }
}
