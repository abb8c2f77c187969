import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// A low-emphasis text button; textColor changes its colour (the danger
// colour for "Cancel sharing").
Button {
    id: control
    property color textColor: Theme.colors.textSecondary

    implicitHeight: 44
    implicitWidth: Math.max(44, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: 10
    rightPadding: 10
    opacity: enabled ? 1 : 0.45
    Accessible.name: objectName !== "" ? objectName : text
    Accessible.description: text
    font: Theme.font("buttonText")

    contentItem: Text {
        text: control.text
        font: control.font
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: control.textColor
    }
    background: Rectangle {
        radius: 10
        color: control.down ? Theme.colors.surfaceMuted : "transparent"
    }
}
