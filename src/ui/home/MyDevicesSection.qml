pragma ComponentBehavior: Bound
import QtQuick
import Nivor.Ui

// The account's other devices: online ones first, every one as a tile in
// the wide layout, the first three as rows in the narrow one. Nothing at
// all when the account has no other device.
Column {
    id: section
    objectName: "home-my-devices"
    // Each {id, name, online, canBeAsked, canRemote, status, note,
    // withoutApproval, snapshot}.
    property var devices: []
    property RemoteAskerBase asker: null
    property bool wide: false
    signal seeAll()

    visible: devices.length > 0
    spacing: 12

    readonly property bool askerFree: asker !== null && !asker.busy
    function remote(device) {
        if (asker)
            asker.askOwn(device.id, false)
    }

    component OnlineDot: Rectangle {
        property bool online
        width: 10; height: 10; radius: 5
        color: online ? Theme.colors.success : Theme.colors.textFaint
    }
    component Tag: Rectangle {
        property alias text: tagText.text
        implicitWidth: tagText.implicitWidth + 16
        implicitHeight: tagText.implicitHeight + 6
        width: Math.min(implicitWidth, parent ? parent.width : implicitWidth)
        radius: height / 2
        color: Theme.colors.accentSoft
        NivorText {
            id: tagText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 16)
            textStyle: "bodySmall"
            lineHeight: 1
            color: Theme.colors.accentStrong
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
        }
    }
    component RemoteButton: NivorButton {
        property var device
        objectName: "my-device-remote-" + device.id
        Accessible.name: objectName
        Accessible.description: text
        kind: NivorButton.Outlined
        implicitHeight: 40
        enabled: device.canRemote && section.askerFree
        text: device.canRemote ? qsTr("Remote") : qsTr("Not open")
        onClicked: section.remote(device)
    }

    HomeSectionHeading {
        width: parent.width
        title: qsTr("My devices")
        actionLabel: qsTr("See all")
        actionKey: "home-my-devices-all"
        onAction: section.seeAll()
    }

    // Wide: every device as a tile.
    EqualHeightGrid {
        width: parent.width
        visible: section.wide
        height: visible ? implicitHeight : 0
        // Whole multiples of 220, 1 to 5.
        columns: Math.max(1, Math.min(5, Math.floor(width / 220)))
        gap: 12
        Repeater {
            model: section.wide ? section.devices : []
            delegate: Rectangle {
                id: tile
                required property var modelData
                objectName: "my-device-" + modelData.id
                implicitHeight: tileColumn.implicitHeight + 32 + (remoteButton.visible ? remoteButton.height + 12 : 0)
                radius: Theme.measures.cardRadius
                color: modelData.online ? Theme.colors.surface : Theme.colors.surfaceMuted
                border.width: 1
                border.color: Theme.colors.outline
                Column {
                    id: tileColumn
                    x: 16; y: 16
                    width: tile.width - 32
                    spacing: 6
                    Row {
                        width: parent.width
                        spacing: 8
                        OnlineDot { online: tile.modelData.online; anchors.verticalCenter: parent.verticalCenter }
                        NivorText {
                            width: parent.width - 18
                            textStyle: "titleMedium"
                            elide: Text.ElideRight
                            wrapMode: Text.NoWrap
                            text: tile.modelData.name
                        }
                    }
                    DeviceSnapshot {
                        width: parent.width
                        visible: tile.modelData.snapshot !== undefined && tile.modelData.snapshot !== null
                        pictureHeight: 84
                        picture: visible ? tile.modelData.snapshot : null
                    }
                    NivorText {
                        width: parent.width
                        textStyle: "bodySmall"
                        color: Theme.colors.textSecondary
                        text: tile.modelData.status
                    }
                    Tag {
                        visible: tile.modelData.withoutApproval
                        text: tile.modelData.note
                    }
                    NivorText {
                        width: parent.width
                        visible: !tile.modelData.withoutApproval
                        textStyle: "bodySmall"
                        text: tile.modelData.note
                    }
                }
                RemoteButton {
                    id: remoteButton
                    device: tile.modelData
                    visible: tile.modelData.canBeAsked
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 16 }
                }
            }
        }
    }

    // Narrow: the first three as rows in one card.
    Rectangle {
        width: parent.width
        visible: !section.wide
        height: visible ? rows.implicitHeight : 0
        radius: Theme.measures.cardRadius
        color: Theme.colors.surface
        border.width: 1
        border.color: Theme.colors.outline
        Column {
            id: rows
            width: parent.width
            Repeater {
                model: section.wide ? [] : section.devices.slice(0, 3)
                delegate: Item {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "my-device-" + modelData.id
                    width: rows.width
                    implicitHeight: Math.max(rowText.implicitHeight, rowButton.visible ? rowButton.height : 0) + 28
                    Rectangle {
                        visible: row.index > 0
                        width: parent.width; height: 1
                        color: Theme.colors.hairline
                    }
                    OnlineDot {
                        id: dot
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        online: row.modelData.online
                    }
                    Column {
                        id: rowText
                        anchors { left: dot.right; leftMargin: 12; right: rowButton.visible ? rowButton.left : parent.right
                                  rightMargin: 12; verticalCenter: parent.verticalCenter }
                        spacing: 4
                        NivorText {
                            width: parent.width
                            textStyle: "titleMedium"
                            elide: Text.ElideRight
                            wrapMode: Text.NoWrap
                            text: row.modelData.name
                        }
                        Flow {
                            width: parent.width
                            spacing: 6
                            NivorText {
                                width: Math.min(implicitWidth, parent.width)
                                textStyle: "bodySmall"
                                color: Theme.colors.textSecondary
                                text: row.modelData.status
                            }
                            Tag {
                                visible: row.modelData.withoutApproval
                                text: row.modelData.note
                            }
                            NivorText {
                                width: Math.min(implicitWidth, parent.width)
                                visible: !row.modelData.withoutApproval
                                textStyle: "bodySmall"
                                text: "· " + row.modelData.note
                            }
                        }
                    }
                    RemoteButton {
                        id: rowButton
                        device: row.modelData
                        visible: row.modelData.canBeAsked
                        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                    }
                }
            }
        }
    }
}
