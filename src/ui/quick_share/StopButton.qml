import QtQuick
import Nivor.Ui

// Ends a running share: filled in the danger colour, with a stop mark.
NivorButton {
    id: control
    kind: NivorButton.Danger
    Accessible.name: objectName !== "" ? objectName : text
    Accessible.description: text

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 8
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 20; height: 20; radius: 10
                color: "transparent"
                border.width: 2
                border.color: Theme.colors.onAccent
                Rectangle {
                    anchors.centerIn: parent
                    width: 8; height: 8; radius: 1
                    color: Theme.colors.onAccent
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, row.parent.width - 28)
                text: control.text
                font: control.font
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.colors.onAccent
            }
        }
    }
}
