import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// Adds a VNC device, or edits or deletes the one given. The core's check of
// the typed address tells at once whether it may be used.
PageFrame {
    id: page
    objectName: "vnc-add-screen"
    required property VncService service
    property var device: null
    // Emitted as the page closes after a save (false) or a delete (true).
    signal done(bool deleted)

    function close(deleted) {
        page.done(deleted)
        const view = page.StackView.view
        if (view && view.currentItem === page)
            view.pop()
    }

    title: editor.editing ? qsTr("Edit device") : qsTr("Add device")
    subtitle: qsTr("The other device must have a VNC server on, or Screen Sharing on if it's a Mac")
    back: true
    contentWidth: 560

    VncDeviceEditor {
        id: editor
        service: page.service
        device: page.device
        onSaved: page.close(false)
        onDeleted: page.close(true)
    }

    LabeledField {
        width: parent.width
        label: qsTr("Device name")
        NivorTextField {
            id: nameField
            objectName: "vnc-name"
            Accessible.name: objectName
            width: parent.width
            text: editor.name
            onTextEdited: editor.name = text
            Keys.onReturnPressed: addressField.forceActiveFocus()
            KeyNavigation.tab: addressField
        }
    }
    Row {
        width: parent.width
        spacing: 12
        LabeledField {
            width: parent.width - portColumn.width - parent.spacing
            label: qsTr("Address")
            NivorTextField {
                id: addressField
                objectName: "vnc-address"
                Accessible.name: objectName
                width: parent.width
                placeholderText: "192.168.1.20"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
                text: editor.address
                onTextEdited: editor.address = text
                KeyNavigation.tab: portField
            }
        }
        LabeledField {
            id: portColumn
            width: 96
            label: qsTr("Port")
            NivorTextField {
                id: portField
                objectName: "vnc-port"
                Accessible.name: objectName
                width: parent.width
                inputMethodHints: Qt.ImhDigitsOnly
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                text: editor.port
                onTextEdited: editor.port = text
            }
        }
    }

    // The address note.
    Row {
        objectName: "vnc-address-ok"
        width: parent.width
        spacing: 8
        visible: editor.addressCheck === VncAddressCheck.Allowed || editor.addressCheck === VncAddressCheck.AllowedVpn
        NivorText {
            color: Theme.colors.successText
            textStyle: "titleMedium"
            text: "\u2713"
        }
        NivorText {
            width: parent.width - 24
            color: Theme.colors.successText
            text: editor.addressCheck === VncAddressCheck.AllowedVpn ? qsTr("VPN address, OK to use") : qsTr("LAN address, OK to use")
        }
    }
    HelpText {
        objectName: "vnc-address-name"
        width: parent.width
        visible: editor.addressCheck === VncAddressCheck.NameToResolve
        text: qsTr("This is a device name. Nivor checks that it's a local address when you connect.")
    }
    Rectangle {
        width: parent.width
        visible: editor.addressCheck === VncAddressCheck.BlockedPublic || editor.addressCheck === VncAddressCheck.BlockedNotAHost
        implicitHeight: blockedText.implicitHeight + 28
        height: implicitHeight
        radius: 14
        color: Theme.colors.errorBackground
        border.width: 1
        border.color: Theme.colors.errorBorder
        // A block sign: a ring with a bar across.
        Rectangle {
            id: blockSign
            x: 14; y: 14; width: 20; height: 20; radius: 10
            color: "transparent"
            border.width: 2; border.color: Theme.colors.errorText
            Rectangle { anchors.centerIn: parent; width: 14; height: 2; rotation: -45; color: Theme.colors.errorText }
        }
        NivorText {
            id: blockedText
            objectName: "vnc-blocked"
            anchors { left: blockSign.right; leftMargin: 10; right: parent.right; rightMargin: 14; top: parent.top; topMargin: 14 }
            color: Theme.colors.errorText
            text: editor.addressCheck === VncAddressCheck.BlockedPublic
                  ? qsTr("This address is on the internet. Nivor connects VNC only within a local network or VPN, because VNC isn't encrypted. If the device is elsewhere, join the VPN first and use its VPN address instead.")
                  : qsTr("This address is not the address of a single device. Enter the other device's address.")
        }
    }

    SectionHeading {
        width: parent.width
        text: qsTr("Device type")
    }
    VncKindCard {
        objectName: "vnc-kind-mac"
        width: parent.width
        title: qsTr("Mac (Screen Sharing)")
        help: qsTr("Sign in with the user name and password of an account on that Mac")
        selected: editor.isMac
        onChosen: editor.isMac = true
    }
    VncKindCard {
        objectName: "vnc-kind-other"
        width: parent.width
        title: qsTr("Another device with a VNC server")
        help: qsTr("Such as Windows or Linux with TightVNC or RealVNC installed. Use the VNC password set in that program.")
        selected: !editor.isMac
        onChosen: editor.isMac = false
    }

    actions: [
        NivorButton {
            objectName: "vnc-save"
            width: parent ? parent.width : 0
            enabled: editor.canSave && !editor.busy
            text: qsTr("Save")
            onClicked: editor.save()
        },
        NivorButton {
            kind: NivorButton.Quiet
            objectName: "vnc-delete"
            width: parent ? parent.width : 0
            visible: editor.editing
            enabled: !editor.busy
            textColor: Theme.colors.dangerText
            text: qsTr("Delete this device")
            onClicked: editor.remove()
        },
        HelpText {
            width: parent ? parent.width : 0
            visible: !editor.editing
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("The device list is kept on this device only")
        }
    ]
}
