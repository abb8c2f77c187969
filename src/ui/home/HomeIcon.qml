import QtQuick
import Nivor.Ui

// The line icons of the home screen, drawn (no icon font ships).
Canvas {
    id: icon
    property string name
    property color color: Theme.colors.textSecondary
    property real size: 22
    width: size
    height: size
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onSizeChanged: requestPaint()
    onPaint: {
        const c = getContext("2d")
        const s = size / 24
        c.reset()
        c.scale(s, s)
        c.strokeStyle = color
        c.fillStyle = color
        c.lineWidth = 2
        c.lineCap = "round"
        c.lineJoin = "round"
        c.beginPath()
        switch (name) {
        case "globe":
            c.arc(12, 12, 9, 0, 2 * Math.PI)
            c.moveTo(3, 12); c.lineTo(21, 12)
            c.moveTo(12, 3); c.bezierCurveTo(7, 8, 7, 16, 12, 21)
            c.moveTo(12, 3); c.bezierCurveTo(17, 8, 17, 16, 12, 21)
            break
        case "sun":
            c.moveTo(16, 12); c.arc(12, 12, 4, 0, 2 * Math.PI)
            for (let i = 0; i < 8; ++i) {
                const a = i * Math.PI / 4
                c.moveTo(12 + 7 * Math.cos(a), 12 + 7 * Math.sin(a))
                c.lineTo(12 + 9.5 * Math.cos(a), 12 + 9.5 * Math.sin(a))
            }
            break
        case "moon":
            // A disc with a smaller one cut out of its upper right.
            c.arc(12, 12, 8.5, 0, 2 * Math.PI)
            c.fill()
            c.globalCompositeOperation = "destination-out"
            c.beginPath()
            c.arc(17, 7.5, 7, 0, 2 * Math.PI)
            c.fill()
            c.globalCompositeOperation = "source-over"
            return
        case "auto":
            c.arc(12, 12, 8.5, 0, 2 * Math.PI)
            c.stroke()
            c.beginPath()
            c.moveTo(12, 3.5); c.arc(12, 12, 8.5, -Math.PI / 2, Math.PI / 2, false); c.closePath()
            c.fill()
            return
        case "screen":
            c.rect(3, 4, 18, 12); c.moveTo(8, 20); c.lineTo(16, 20); c.moveTo(12, 16); c.lineTo(12, 20)
            c.moveTo(9, 10); c.lineTo(12, 7); c.lineTo(15, 10); c.moveTo(12, 7); c.lineTo(12, 13)
            break
        case "signin":
            c.moveTo(14, 4); c.lineTo(19, 4); c.lineTo(19, 20); c.lineTo(14, 20)
            c.moveTo(4, 12); c.lineTo(14, 12); c.moveTo(10, 8); c.lineTo(14, 12); c.lineTo(10, 16)
            break
        case "lock":
            c.rect(5, 11, 14, 10); c.moveTo(8, 11); c.lineTo(8, 7); c.arc(12, 7, 4, Math.PI, 2 * Math.PI); c.lineTo(16, 11)
            break
        case "check":
            c.moveTo(5, 12.5); c.lineTo(10, 17.5); c.lineTo(19, 7)
            break
        }
        c.stroke()
    }
}
