import QtQuick
import Nivor.Ui

// A tab's state: green while it is on screen, amber while it is paused.
Rectangle {
    property bool active: false
    property color activeColor: Theme.viewer.live
    width: 8; height: 8; radius: 4
    color: active ? activeColor : Theme.viewer.paused
}
