pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The account's devices: this device first, then the others in a grid,
// online ones first. Rename, sign out, ask or enter from each card.
Column {
    id: list
    objectName: "my-devices-list"
    property MyDevices myDevices
    // askOwn(device, askApproval) starts an ask; none (or busy) hides the
    // ask buttons.
    property RemoteAskerBase asker: null
    readonly property alias model: devices
    spacing: 0

    function ask(device, approval) {
        if (asker)
            asker.askOwn(device.id, approval)
    }
    function rename(device) {
        names.ask(qsTr("Device name"), qsTr("Your other devices and the people you connect with see this name."), device.name,
                  function(name) { if (name !== null) devices.rename(device.id, name) })
    }
    function signOut(device) {
        const dialog = signOutDialog.createObject(list, {title: qsTr("Sign %1 out?").arg(device.name)})
        dialog.answered.connect(function(yes) {
            dialog.destroy()
            if (yes)
                devices.signOutDevice(device.id)
        })
        dialog.open()
    }

    MyDevicesListModel {
        id: devices
        myDevices: list.myDevices
        canAsk: list.asker !== null && !list.asker.busy
        onMessage: (text, ms) => Messages.show(text, ms)
    }
    Component.onCompleted: devices.refresh()
    NameAsker {
        id: names
        host: list
    }
    Component {
        id: signOutDialog
        AccountDialog {
            text: qsTr("That device must sign in again before it can remote or be asked.")
            confirmText: qsTr("Sign out")
            confirmKey: "my-device-sign-out-confirm"
        }
    }

    WarningCard {
        objectName: "my-devices-failed"
        width: parent.width
        visible: !devices.known && devices.failure !== ""
        text: devices.failure
    }
    NivorButton {
        kind: NivorButton.Quiet
        objectName: "my-devices-again"
        visible: !devices.known && devices.failure !== ""
        text: qsTr("Try again")
        onClicked: devices.refresh()
    }
    Repeater {
        model: devices.thisDevices
        delegate: Item {
            id: own
            required property var modelData
            objectName: "my-device-" + modelData.id
            width: list.width
            height: ownRow.implicitHeight + 32 + (devices.others.length > 0 ? 12 : 0)
            // The dashed border.
            Canvas {
                id: dashes
                width: parent.width
                height: ownRow.implicitHeight + 32
                property color ink: Theme.colors.outlineStrong
                onInkChanged: requestPaint()
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const c = getContext("2d")
                    c.reset()
                    c.strokeStyle = ink
                    c.lineWidth = 1.2
                    c.setLineDash([5 / 1.2, 4 / 1.2])
                    const i = 0.6, r = 18
                    c.beginPath()
                    c.roundedRect(i, i, width - 2 * i, height - 2 * i, r, r)
                    c.stroke()
                }
            }
            Row {
                id: ownRow
                x: 16; y: 16
                width: parent.width - 32
                spacing: 12
                Rectangle {
                    width: 44; height: 44; radius: Theme.measures.mediumRadius
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.colors.accentDeep
                    AccountIcon { anchors.centerIn: parent; name: own.modelData.phone ? "phone" : "computer"; color: Theme.colors.accent }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 44 - 44 - 24
                    NivorText {
                        width: parent.width
                        textStyle: "titleMedium"
                        elide: Text.ElideRight
                        text: qsTr("%1 · this device").arg(own.modelData.name)
                    }
                    NivorText {
                        width: parent.width
                        textStyle: "bodySmall"
                        color: Theme.colors.textMuted
                        wrapMode: Text.Wrap
                        text: own.modelData.platform === "ios" ? qsTr("Can ask to join, but cannot be remoted")
                                                               : qsTr("Your other devices can ask while Nivor stays open")
                    }
                }
                ToolButton {
                    id: renameButton
                    objectName: "my-device-rename-this"
                    Accessible.name: objectName
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44; height: 44
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Rename")
                    background: Rectangle { radius: Theme.measures.smallRadius; color: renameButton.hovered ? Theme.colors.surfaceMuted : "transparent" }
                    contentItem: Item { AccountIcon { anchors.centerIn: parent; name: "edit"; size: 20 } }
                    onClicked: list.rename(own.modelData)
                }
            }
        }
    }
    EqualHeightGrid {
        id: grid
        width: parent.width
        columns: devices.columnsFor(width)
        gap: 12
        visible: devices.others.length > 0
        Repeater {
            model: devices.others
            delegate: Rectangle {
                id: card
                required property var modelData
                objectName: "my-device-" + modelData.id
                radius: 18
                color: modelData.remotable ? Theme.colors.surface : Theme.colors.surfaceMuted
                border.color: Theme.colors.hairline
                implicitHeight: cardColumn.implicitHeight + 32 + (modelData.askable ? 12 + askRow.height : 0)
                Column {
                    id: cardColumn
                    x: 16; y: 16
                    width: parent.width - 32
                    spacing: 12
                    Row {
                        width: parent.width
                        spacing: 12
                        Rectangle {
                            width: 44; height: 44; radius: Theme.measures.mediumRadius
                            color: card.modelData.remotable ? Theme.colors.surfaceTinted : Theme.colors.surface
                            AccountIcon {
                                anchors.centerIn: parent
                                name: card.modelData.phone ? "phone" : "computer"
                                color: card.modelData.remotable ? Theme.colors.text : Theme.colors.textMuted
                            }
                        }
                        Column {
                            width: parent.width - 44 - 40 - 24
                            spacing: 2
                            NivorText {
                                width: parent.width
                                textStyle: "titleMedium"
                                elide: Text.ElideRight
                                color: card.modelData.remotable ? Theme.colors.text : Theme.colors.textMuted
                                text: card.modelData.name
                            }
                            Row {
                                width: parent.width
                                spacing: 6
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 8; height: 8; radius: 4
                                    color: card.modelData.online ? Theme.colors.success : Theme.colors.textFaint
                                }
                                NivorText {
                                    objectName: "my-device-status-" + card.modelData.id
                                    width: parent.width - 14
                                    textStyle: "bodySmall"
                                    color: Theme.colors.textMuted
                                    wrapMode: Text.Wrap
                                    text: card.modelData.status
                                }
                            }
                            Rectangle {
                                objectName: "my-device-password-" + card.modelData.id
                                visible: card.modelData.password
                                width: tag.implicitWidth + 16
                                height: tag.implicitHeight + 4
                                radius: height / 2
                                color: Theme.colors.accentSoft
                                NivorText {
                                    id: tag
                                    anchors.centerIn: parent
                                    pixelSize: 12
                                    bold: true
                                    // A line as high as the text, so it sits in the pill's middle.
                                    lineHeight: 1
                                    color: Theme.colors.accentStrong
                                    text: qsTr("Password")
                                }
                            }
                        }
                        ToolButton {
                            id: menuButton
                            objectName: "my-device-menu-" + card.modelData.id
                            Accessible.name: objectName
                            width: 40; height: 40
                            enabled: !devices.signingOut
                            ToolTip.visible: hovered
                            ToolTip.text: qsTr("Options")
                            background: Rectangle { radius: Theme.measures.smallRadius; color: menuButton.hovered ? Theme.colors.surfaceMuted : "transparent" }
                            contentItem: Item { AccountIcon { anchors.centerIn: parent; name: "menu"; size: 20 } }
                            onClicked: menu.open()
                            Menu {
                                id: menu
                                MenuItem {
                                    objectName: "my-device-rename-" + card.modelData.id
                                    height: 48
                                    text: qsTr("Rename")
                                    onTriggered: list.rename(card.modelData)
                                }
                                MenuItem {
                                    objectName: "my-device-sign-out-" + card.modelData.id
                                    height: 48
                                    text: qsTr("Sign out")
                                    onTriggered: list.signOut(card.modelData)
                                }
                            }
                        }
                    }
                    DeviceSnapshot {
                        width: parent.width
                        visible: card.modelData.snapshot !== undefined
                        picture: card.modelData.snapshot !== undefined ? card.modelData.snapshot : null
                        pictureHeight: 120
                    }
                }
                Row {
                    id: askRow
                    x: 16
                    anchors { bottom: parent.bottom; bottomMargin: 16 }
                    width: parent.width - 32
                    spacing: 10
                    visible: card.modelData.askable
                    NivorButton {
                        objectName: "my-device-ask-" + card.modelData.id
                        Accessible.name: objectName
                        visible: !card.modelData.unattended
                        width: parent.width
                        kind: NivorButton.Outlined
                        text: qsTr("Ask to join (someone must approve)")
                        onClicked: list.ask(card.modelData, true)
                    }
                    NivorButton {
                        id: enterButton
                        objectName: "my-device-enter-" + card.modelData.id
                        Accessible.name: objectName
                        visible: card.modelData.unattended
                        width: (parent.width - 10) / 2
                        // Side by side, the pair keeps one height when a label takes two lines.
                        height: Math.max(implicitHeight, approvalButton.implicitHeight)
                        kind: NivorButton.Filled
                        text: qsTr("Enter with password")
                        onClicked: list.ask(card.modelData, false)
                    }
                    NivorButton {
                        id: approvalButton
                        objectName: "my-device-approval-" + card.modelData.id
                        Accessible.name: objectName
                        visible: card.modelData.unattended
                        width: (parent.width - 10) / 2
                        height: enterButton.height
                        kind: NivorButton.Outlined
                        text: qsTr("Ask for approval instead")
                        onClicked: list.ask(card.modelData, true)
                    }
                }
            }
        }
    }
    Item { width: 1; height: devices.known ? (devices.others.length > 0 ? 16 : 12) : 0 }
    NivorText {
        width: parent.width
        visible: devices.known && devices.others.length > 0
        horizontalAlignment: Text.AlignHCenter
        textStyle: "bodySmall"
        color: Theme.colors.textMuted
        text: qsTr("Tap ⋮ to sign that device out")
    }
    HelpText {
        objectName: "my-devices-none"
        width: parent.width
        visible: devices.known && devices.others.length === 0
        text: qsTr("No other device is signed in to this account.")
    }
}
