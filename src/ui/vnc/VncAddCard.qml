import QtQuick
import Nivor.Ui

// The card that adds a device: a plus sign and "Add device".
Rectangle {
    id: card
    signal activated()

    implicitHeight: Math.max(120, column.implicitHeight + 32)
    radius: Theme.measures.cardRadius
    color: area.containsMouse ? Theme.colors.surfaceTinted : Theme.colors.surface
    border.width: 1
    border.color: Theme.colors.accentSoftBorder
    Accessible.role: Accessible.Button
    Accessible.name: objectName !== "" ? objectName : addText.text
    Accessible.description: addText.text
    Accessible.onPressAction: card.activated()

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 24
        spacing: 8
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40; height: 40; radius: 20
            color: Theme.colors.accentSoft
            Rectangle { anchors.centerIn: parent; width: 18; height: 2.5; radius: 1; color: Theme.colors.accentStrong }
            Rectangle { anchors.centerIn: parent; width: 2.5; height: 18; radius: 1; color: Theme.colors.accentStrong }
        }
        NivorText {
            id: addText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textStyle: "titleMedium"
            color: Theme.colors.accentStrong
            text: qsTr("Add device")
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.activated()
    }
}
