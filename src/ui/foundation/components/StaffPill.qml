import QtQuick
import Nivor.Ui

// Marks a verified member of the maker's staff.
Rectangle {
    objectName: "staff-pill"
    Accessible.name: "staff-pill"
    Accessible.description: label.text
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 8
    width: implicitWidth
    radius: height / 2
    color: Theme.colors.accentSoft

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Canvas {
            anchors.verticalCenter: parent.verticalCenter
            width: 14; height: 14
            property color ink: Theme.colors.accentStrong
            onInkChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.fillStyle = ink
                ctx.beginPath()
                ctx.arc(7, 7, 7, 0, 2 * Math.PI)
                ctx.fill()
                ctx.strokeStyle = Theme.colors.accentSoft
                ctx.lineWidth = 2
                ctx.beginPath()
                ctx.moveTo(3.5, 7.2)
                ctx.lineTo(6, 9.6)
                ctx.lineTo(10.5, 4.6)
                ctx.stroke()
            }
        }
        NivorText {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.NoWrap
            textStyle: "bodySmall"
            lineHeight: 1.0
            color: Theme.colors.accentStrong
            text: qsTr("PELMO staff")
        }
    }
}
