import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// One saved device: its icon, the star when `starrable`, its name, the
// summary and when it was last used. Tapping outside the star opens it.
Rectangle {
    id: card
    // {id, name, address, port, isMac, starred, lastUsed}
    required property var device
    property bool starrable: true
    signal opened()
    signal starClicked()

    objectName: "vnc-device-" + device.id
    implicitHeight: column.implicitHeight + 32
    radius: Theme.measures.cardRadius
    color: area.containsMouse ? Theme.colors.surfaceTinted : Theme.colors.surface
    border.width: 1
    border.color: Theme.colors.hairline
    Accessible.role: Accessible.Button
    Accessible.name: objectName
    Accessible.description: device.name
    Accessible.onPressAction: card.opened()

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.opened()
    }

    Column {
        id: column
        x: 16; y: 16
        width: parent.width - 32
        spacing: 6

        Item {
            width: parent.width
            height: 40
            Rectangle {
                width: 40; height: 40; radius: 12
                color: Theme.colors.accentSoft
                // A desktop computer: screen and stand.
                Rectangle {
                    x: 9; y: 10; width: 22; height: 15; radius: 2
                    color: "transparent"
                    border.width: 2; border.color: Theme.colors.accentStrong
                }
                Rectangle { x: 18; y: 25; width: 4; height: 4; color: Theme.colors.accentStrong }
                Rectangle { x: 14; y: 29; width: 12; height: 2; radius: 1; color: Theme.colors.accentStrong }
            }
            AbstractButton {
                id: starButton
                objectName: "vnc-star-" + card.device.id
                visible: card.starrable
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                width: 40; height: 40
                Accessible.name: objectName
                Accessible.description: toolTip
                readonly property string toolTip: card.device.starred ? qsTr("Remove the star") : qsTr("Star, to show it on home")
                ToolTip.visible: hovered
                ToolTip.delay: 300
                ToolTip.text: toolTip
                hoverEnabled: true
                background: Rectangle {
                    radius: 20
                    color: starButton.hovered ? Theme.colors.surfaceMuted : "transparent"
                }
                contentItem: Item {
                    VncStar {
                        anchors.centerIn: parent
                        filled: card.device.starred
                        ink: card.device.starred ? Theme.colors.star : Theme.colors.textMuted
                    }
                }
                onClicked: card.starClicked()
            }
        }
        NivorText {
            objectName: "vnc-device-name"
            width: parent.width
            textStyle: "titleMedium"
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            text: card.device.name
        }
        NivorText {
            width: parent.width
            color: Theme.colors.textSecondary
            wrapMode: Text.Wrap
            text: (Qt.uiLanguage, VncTexts.summary(card.device.address, card.device.port, card.device.isMac))
        }
        NivorText {
            objectName: "vnc-device-last-used"
            width: parent.width
            textStyle: "bodySmall"
            wrapMode: Text.Wrap
            text: (Qt.uiLanguage, VncTexts.lastUsedText(card.device.lastUsed))
        }
    }
}
