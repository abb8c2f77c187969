pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nivor.Ui

// The dialog that switches between the open remote tabs and the displays
// of each; ending a tab here keeps the dialog open.
Popup {
    id: dialog
    objectName: "remote-switcher-dialog"
    required property Remotes remotes

    parent: T.Overlay.overlay
    modal: true
    dim: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    T.Overlay.modal: Rectangle { color: Theme.viewer.dim }
    readonly property real room: parent ? parent.width - 16 - 96 : 380
    width: Math.max(200, Math.min(380, room))
    height: Math.min(560, card.implicitHeight + topPadding + bottomPadding, parent ? parent.height - 96 : 560)
    x: parent ? Math.max(16, parent.width - 96 - width) : 0
    y: 80
    padding: 16

    onClosed: destroy()

    // Closes first, then acts, as a thumbnail or the home button does.
    function closeThen(action) {
        close()
        action()
    }

    background: Rectangle {
        radius: 18
        color: Theme.colors.surfaceRaised
        border.width: 1
        border.color: Theme.colors.outline
    }

    component Thumbnail: AbstractButton {
        id: thumb
        required property RemoteTab tab
        property bool showPicture: true
        property bool dimmed: false
        property string label
        property bool highlighted: false
        property string sizeText: ""
        width: 150
        height: 94 + 6 + caption.height
        Accessible.name: label
        background: null
        contentItem: Column {
            spacing: 6
            Rectangle {
                width: 150; height: 94
                radius: 8
                clip: true
                color: Theme.viewer.thumbnail
                border.width: thumb.highlighted ? 2 : 1
                border.color: thumb.highlighted ? Theme.colors.accent : Theme.colors.outline
                opacity: thumb.dimmed ? 0.6 : 1
                PictureOf {
                    id: picture
                    anchors.fill: parent
                    anchors.margins: 2
                    visible: thumb.showPicture
                    tab: thumb.tab
                    remotes: dialog.remotes
                    maxWidth: 300
                }
                Column {
                    anchors.centerIn: parent
                    spacing: 4
                    visible: !thumb.showPicture || !picture.hasPicture
                    MonitorMark { anchors.horizontalCenter: parent.horizontalCenter; size: 26; color: Theme.viewer.textMuted }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: thumb.sizeText !== ""
                        text: thumb.sizeText
                        textFormat: Text.PlainText
                        font: Theme.font("bodySmall")
                        color: Theme.viewer.textMuted
                    }
                }
            }
            Row {
                id: caption
                width: 150
                spacing: 4
                PauseMark {
                    visible: thumb.dimmed && thumb.showPicture
                    // Level with the middle of the first line.
                    y: (captionText.font.pixelSize * 1.3 - size) / 2
                    size: 8
                    color: Theme.colors.textMuted
                }
                NivorText {
                    id: captionText
                    width: 150 - (thumb.dimmed && thumb.showPicture ? 12 : 0)
                    text: thumb.label
                    textStyle: "bodySmall"
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    color: thumb.highlighted ? Theme.colors.accentStrong : Theme.colors.textMuted
                }
            }
        }
    }

    contentItem: Flickable {
        contentHeight: card.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: card
            objectName: "remote-switcher"
            width: parent.width
            spacing: 14

            NivorText {
                width: parent.width
                text: qsTr("Switch devices and displays")
                textStyle: "titleMedium"
            }

            Repeater {
                model: dialog.remotes.tabs
                delegate: Column {
                    id: machine
                    required property RemoteTab modelData
                    required property int index
                    readonly property RemoteTab tab: modelData
                    // The joined share's own parts; null for a VNC tab.
                    readonly property SessionTab session: modelData as SessionTab
                    readonly property bool onScreen: dialog.remotes.onScreen === tab
                    readonly property var displays: session ? session.displays : []
                    width: card.width
                    spacing: 10

                    Rectangle { visible: machine.index > 0; width: parent.width; height: 1; color: Theme.colors.hairline }

                    Item {
                        width: parent.width
                        height: Math.max(endButton.implicitHeight, head.implicitHeight)
                        Row {
                            id: head
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - endButton.width - 8
                            spacing: 8
                            TabDot { anchors.verticalCenter: parent.verticalCenter; active: machine.onScreen }
                            NivorText {
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(implicitWidth, head.width - 16 - tag.width - 8)
                                text: machine.tab.title
                                textStyle: "labelLarge"
                                wrapMode: Text.NoWrap
                                elide: Text.ElideRight
                            }
                            Item {
                                id: tag
                                anchors.verticalCenter: parent.verticalCenter
                                width: machine.tab.isVnc ? vncTag.implicitWidth : chip.implicitWidth
                                height: machine.tab.isVnc ? vncTag.implicitHeight : chip.implicitHeight
                                VncTag { id: vncTag; visible: machine.tab.isVnc; large: true }
                                Rectangle {
                                    id: chip
                                    objectName: "remote-switcher-permission-" + machine.index
                                    visible: !machine.tab.isVnc
                                    implicitWidth: chipText.implicitWidth + 14
                                    implicitHeight: 20
                                    radius: 10
                                    color: Theme.colors.surfaceMuted
                                    Text {
                                        id: chipText
                                        anchors.centerIn: parent
                                        text: !machine.session ? "" : machine.session.canControl ? qsTr("Can control") : qsTr("View only")
                                        textFormat: Text.PlainText
                                        font: Theme.font("bodySmall")
                                        color: Theme.colors.textSecondary
                                    }
                                }
                            }
                        }
                        NivorButton {
                            id: endButton
                            objectName: "remote-switcher-end-" + machine.index
                            Accessible.name: text
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            kind: NivorButton.Text
                            text: qsTr("End")
                            contentItem: Text {
                                text: endButton.text
                                font: endButton.font
                                textFormat: Text.PlainText
                                verticalAlignment: Text.AlignVCenter
                                color: Theme.colors.dangerText
                            }
                            onClicked: dialog.remotes.endTab(machine.tab)
                        }
                    }

                    Flow {
                        width: parent.width
                        spacing: 12

                        Thumbnail {
                            visible: machine.displays.length < 2
                            objectName: visible ? "remote-switcher-" + machine.index : ""
                            tab: machine.tab
                            dimmed: !machine.onScreen
                            highlighted: machine.onScreen
                            label: machine.onScreen ? qsTr("Viewing") : qsTr("Paused · last picture")
                            onClicked: dialog.closeThen(() => dialog.remotes.show(machine.tab))
                        }

                        Repeater {
                            model: machine.displays.length >= 2 ? machine.displays : []
                            delegate: Thumbnail {
                                required property var modelData
                                required property int index
                                readonly property bool shown: machine.session.shownDisplay === modelData.id
                                objectName: "remote-switcher-" + machine.index + "-display-" + modelData.id
                                tab: machine.tab
                                showPicture: shown
                                sizeText: modelData.width + " × " + modelData.height
                                dimmed: !machine.onScreen
                                highlighted: machine.onScreen && shown
                                label: {
                                    const name = qsTr("Display %1").arg(index + 1)
                                    if (!shown) return name
                                    return name + " · " + (machine.onScreen ? qsTr("Viewing") : qsTr("Paused"))
                                }
                                onClicked: dialog.closeThen(() => dialog.remotes.showDisplay(machine.tab, modelData.id))
                            }
                        }
                    }
                }
            }

            Rectangle { width: parent.width; height: 1; color: Theme.colors.hairline }

            NivorButton {
                objectName: "remote-switcher-home"
                width: parent.width
                kind: NivorButton.Outlined
                text: "+  " + qsTr("Remote another device (back to Home)")
                Accessible.name: qsTr("Remote another device (back to Home)")
                onClicked: dialog.closeThen(() => dialog.remotes.show(null))
            }
        }
    }
}
