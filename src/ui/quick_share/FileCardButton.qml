import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// An outlined button of a file card, in the card's look; an optional mark
// before the text.
Button {
    id: control
    required property FileCardColors colors
    property string mark: ""
    readonly property real markSpace: mark !== "" ? 24 : 0

    implicitHeight: 40
    implicitWidth: markSpace + label.implicitWidth + leftPadding + rightPadding
    leftPadding: 14
    rightPadding: 14
    Accessible.name: objectName
    Accessible.description: text
    font: Theme.font("labelLarge")

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 6
            FileCardMark {
                visible: control.mark !== ""
                kind: control.mark
                color: control.colors.buttonText
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                width: Math.min(implicitWidth, control.availableWidth - control.markSpace)
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.colors.buttonText
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
        }
    }
    background: Rectangle {
        radius: 12
        color: control.down ? control.colors.buttonDown : "transparent"
        border.width: 1
        border.color: control.colors.buttonBorder
    }
}
