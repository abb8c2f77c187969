import QtQuick
import Nivor.Ui

// A pill with a dot and one line of text.
Rectangle {
    id: chip
    property alias text: label.text
    property color dotColor
    property color backgroundColor

    implicitWidth: label.implicitWidth + 40
    implicitHeight: Math.max(label.implicitHeight, 14) + 10
    width: Math.min(implicitWidth, parent ? parent.width : implicitWidth)
    radius: height / 2
    color: backgroundColor

    Rectangle {
        id: dot
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 8; height: 8; radius: 4
        color: chip.dotColor
    }
    NivorText {
        id: label
        anchors { left: dot.right; leftMargin: 8; right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        textStyle: "labelLarge"
        lineHeight: 1.0
    }
}
