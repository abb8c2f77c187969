import QtQuick
import Nivor.Ui

// The starred VNC devices; only the add card while none is saved, a hint
// while some are saved but none is starred.
Column {
    id: section
    objectName: "home-vnc-section"
    // Each {id, name, address, port, isMac, starred, lastUsed}.
    property var devices: []
    signal openDevice(var device)
    signal seeAll()
    signal add()

    readonly property var starred: devices.filter(function(d) { return d.starred })
    spacing: 12

    HomeSectionHeading {
        width: parent.width
        title: qsTr("Network devices (VNC)")
        actionLabel: qsTr("See all")
        actionKey: "home-vnc-all"
        onAction: section.seeAll()
    }
    VncDeviceGrid {
        objectName: "home-vnc-grid"
        width: parent.width
        visible: section.devices.length === 0 || section.starred.length > 0
        withAdd: section.devices.length === 0
        addKey: "home-vnc-add"
        starrable: false
        devices: section.starred
        onAdd: section.add()
        onOpen: (device) => section.openDevice(device)
    }
    HelpText {
        objectName: "home-vnc-none-starred"
        width: parent.width
        visible: section.devices.length > 0 && section.starred.length === 0
        text: qsTr("No starred devices yet. Open “See all” and tap a device’s star to show it here.")
    }
}
