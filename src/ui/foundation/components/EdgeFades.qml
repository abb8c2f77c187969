import QtQuick
import Nivor.Ui

// Fades over the ends of a scrolling row (or, `vertical`, a column), each
// shown only while more lies beyond that edge, so a cut row reads as one
// that scrolls.
Item {
    id: fades
    required property Flickable view
    property color ground
    property bool vertical: false
    // Left or top; right or bottom.
    readonly property bool moreLeft: vertical ? view.contentY > 1 : view.contentX > 1
    readonly property bool moreRight: vertical ? view.contentY + view.height < view.contentHeight - 1
                                               : view.contentX + view.width < view.contentWidth - 1
    readonly property color clear: Qt.rgba(ground.r, ground.g, ground.b, 0)
    readonly property real depth: vertical ? 28 : 32

    anchors.fill: view
    z: 1

    Rectangle {
        objectName: "edge-fade-left"
        visible: fades.moreLeft
        width: fades.vertical ? parent.width : fades.depth
        height: fades.vertical ? fades.depth : parent.height
        gradient: Gradient {
            orientation: fades.vertical ? Gradient.Vertical : Gradient.Horizontal
            GradientStop { position: 0; color: fades.ground }
            GradientStop { position: 1; color: fades.clear }
        }
    }
    Rectangle {
        objectName: "edge-fade-right"
        visible: fades.moreRight
        x: fades.vertical ? 0 : parent.width - width
        y: fades.vertical ? parent.height - height : 0
        width: fades.vertical ? parent.width : fades.depth
        height: fades.vertical ? fades.depth : parent.height
        gradient: Gradient {
            orientation: fades.vertical ? Gradient.Vertical : Gradient.Horizontal
            GradientStop { position: 0; color: fades.clear }
            GradientStop { position: 1; color: fades.ground }
        }
    }
}
