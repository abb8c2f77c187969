import QtQuick
import Nivor.Ui

// A warning triangle and the text on the theme's warning colours.
Rectangle {
    id: card
    property alias text: label.text

    implicitHeight: Math.max(label.implicitHeight, 22) + 28
    radius: Theme.measures.choiceRadius
    color: Theme.colors.warningSoft
    border.width: 1
    border.color: Qt.rgba(Theme.colors.warning.r, Theme.colors.warning.g, Theme.colors.warning.b, 0.45)
    Accessible.role: Accessible.StaticText
    Accessible.name: objectName !== "" ? objectName : label.text
    Accessible.description: label.text

    Canvas {
        id: icon
        x: 14; y: 15; width: 20; height: 18
        property color ink: Theme.colors.warningStrong
        onInkChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = ink
            ctx.beginPath()
            ctx.moveTo(width / 2, 0)
            ctx.lineTo(width, height)
            ctx.lineTo(0, height)
            ctx.closePath()
            ctx.fill()
            ctx.fillStyle = Theme.colors.warningSoft
            ctx.fillRect(width / 2 - 1, 6, 2, 6)
            ctx.fillRect(width / 2 - 1, 14, 2, 2)
        }
    }
    NivorText {
        id: label
        anchors { left: icon.right; leftMargin: 10; right: parent.right; rightMargin: 14; top: parent.top; topMargin: 14 }
        color: Theme.colors.warningStrong
    }
}
