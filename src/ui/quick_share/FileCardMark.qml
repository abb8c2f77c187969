import QtQuick
import Nivor.Ui

// The small marks of the file cards, drawn: "file", "download", "upload",
// "close" and "folder".
Canvas {
    id: mark
    property string kind: "file"
    property color color: Theme.colors.text
    implicitWidth: 20
    implicitHeight: 20
    onColorChanged: requestPaint()
    onKindChanged: requestPaint()

    onPaint: {
        const c = getContext("2d")
        const s = Math.min(width, height) / 20
        c.reset()
        c.scale(s, s)
        c.strokeStyle = mark.color
        c.lineWidth = 1.6
        c.lineCap = "round"
        c.lineJoin = "round"
        c.beginPath()
        if (kind === "file") {
            c.moveTo(5, 2); c.lineTo(12, 2); c.lineTo(16, 6); c.lineTo(16, 18); c.lineTo(5, 18); c.closePath()
            c.moveTo(12, 2); c.lineTo(12, 6); c.lineTo(16, 6)
        } else if (kind === "download" || kind === "upload") {
            const down = kind === "download"
            c.moveTo(10, 3); c.lineTo(10, 13)
            if (down) { c.moveTo(6, 9); c.lineTo(10, 13); c.lineTo(14, 9) }
            else { c.moveTo(6, 7); c.lineTo(10, 3); c.lineTo(14, 7) }
            c.moveTo(4, 14); c.lineTo(4, 17); c.lineTo(16, 17); c.lineTo(16, 14)
        } else if (kind === "close") {
            c.moveTo(5, 5); c.lineTo(15, 15)
            c.moveTo(15, 5); c.lineTo(5, 15)
        } else if (kind === "folder") {
            c.moveTo(2, 5); c.lineTo(8, 5); c.lineTo(10, 7); c.lineTo(18, 7); c.lineTo(18, 16); c.lineTo(2, 16)
            c.closePath()
        }
        c.stroke()
    }
}
