import QtQuick
import Nivor.Ui

// View only or control; `chosen(control)` reports a tap.
Item {
    id: picker
    property bool control
    property bool sideBySide
    signal chosen(bool control)

    readonly property real cardWidth: sideBySide ? (width - 12) / 2 : width
    readonly property real cardHeight: sideBySide ? Math.max(view.implicitHeight, full.implicitHeight) : -1
    implicitHeight: sideBySide ? cardHeight : view.implicitHeight + 12 + full.implicitHeight

    PermissionCard {
        id: view
        objectName: "permission-view-only"
        width: picker.cardWidth
        height: picker.sideBySide ? picker.cardHeight : implicitHeight
        title: qsTr("View only")
        text: qsTr("Sees the screen, but can't tap or type on this device")
        selected: !picker.control
        onTapped: picker.chosen(false)
    }
    PermissionCard {
        id: full
        objectName: "permission-control"
        x: picker.sideBySide ? picker.cardWidth + 12 : 0
        y: picker.sideBySide ? 0 : view.height + 12
        width: picker.cardWidth
        height: picker.sideBySide ? picker.cardHeight : implicitHeight
        title: qsTr("Can control")
        text: qsTr("Can tap, swipe and type on this device")
        selected: picker.control
        onTapped: picker.chosen(true)
    }
}
