import QtQuick
import Nivor.Ui

// A drawn pause sign: two bars.
Row {
    property color color: Theme.viewer.text
    property real size: 10
    spacing: size * 0.2
    Rectangle { width: parent.size * 0.3; height: parent.size; radius: 1; color: parent.color }
    Rectangle { width: parent.size * 0.3; height: parent.size; radius: 1; color: parent.color }
}
