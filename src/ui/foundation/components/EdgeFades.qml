import QtQuick
import Nivor.Ui

// Fades over the ends of a sideways-scrolling row, each shown only while
// more lies beyond that edge, so a cut row reads as one that scrolls.
Item {
    id: fades
    required property Flickable view
    property color ground
    readonly property bool moreLeft: view.contentX > 1
    readonly property bool moreRight: view.contentX + view.width < view.contentWidth - 1

    anchors.fill: view
    z: 1

    Rectangle {
        objectName: "edge-fade-left"
        visible: fades.moreLeft
        width: 32; height: parent.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: fades.ground }
            GradientStop { position: 1; color: Qt.rgba(fades.ground.r, fades.ground.g, fades.ground.b, 0) }
        }
    }
    Rectangle {
        objectName: "edge-fade-right"
        visible: fades.moreRight
        x: parent.width - width
        width: 32; height: parent.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(fades.ground.r, fades.ground.g, fades.ground.b, 0) }
            GradientStop { position: 1; color: fades.ground }
        }
    }
}
