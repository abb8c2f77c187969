import QtQuick
import Nivor.Ui

// The animated mark; decoration only, so screen readers skip it.
Item {
    id: root
    objectName: "loading-mark"
    property int kind: LoadingKind.Working
    property real size: 40
    property alias running: painter.running
    property alias progress: painter.progress
    property alias still: painter.still
    readonly property alias reducedMotion: painter.reducedMotion

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    MarkPainter {
        id: painter
        anchors.fill: parent
        kind: root.kind
    }
}
