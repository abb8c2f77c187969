import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// Every saved VNC device as a card, after the card that adds one. Opening
// a device shows its connect page; the list is read again whenever this
// page is on top again.
PageFrame {
    id: page
    objectName: "vnc-list"
    required property VncService service

    title: qsTr("LAN or VPN devices")
    back: true
    contentWidth: 960

    VncDeviceList {
        id: deviceList
        service: page.service
    }
    StackView.onActivated: deviceList.reload()

    Component {
        id: connectPage
        VncConnectScreen {}
    }
    Component {
        id: addPage
        VncAddScreen {}
    }

    VncDeviceGrid {
        objectName: "vnc-grid"
        width: parent.width
        visible: deviceList.loaded
        devices: deviceList.devices
        onAdd: page.stack.push(addPage, {service: page.service})
        onOpen: (device) => page.stack.push(connectPage, {service: page.service, device: deviceList.deviceOf(device.id)})
        onStar: (id) => deviceList.star(id)
    }
    HelpText {
        width: parent.width
        text: qsTr("Connect with VNC to a device on the same network or already joined over VPN, such as a Mac with Screen Sharing on")
    }
    Row {
        width: parent.width
        spacing: 10
        Rectangle {
            id: infoSign
            width: 20; height: 20; radius: 10
            color: "transparent"
            border.width: 1.5; border.color: Theme.colors.textMuted
            // The letter i: a dot over a bar.
            Rectangle { x: 9; y: 4.5; width: 2; height: 2; radius: 1; color: Theme.colors.textMuted }
            Rectangle { x: 9; y: 8; width: 2; height: 7.5; radius: 1; color: Theme.colors.textMuted }
        }
        HelpText {
            width: parent.width - infoSign.width - parent.spacing
            text: qsTr("Only local addresses work, such as 192.168.x.x, 10.x.x.x or a VPN address like Tailscale (100.x.x.x), because VNC isn't encrypted")
        }
    }
}
