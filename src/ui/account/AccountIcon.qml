import QtQuick
import Nivor.Ui

// The small line icons of the account screens, drawn (no icon font ships).
Canvas {
    id: icon
    property string name
    property color color: Theme.colors.textSecondary
    property real size: 22
    width: size
    height: size
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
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
        case "computer":
        case "devices":
            c.rect(3, 4, 18, 12); c.moveTo(8, 20); c.lineTo(16, 20); c.moveTo(12, 16); c.lineTo(12, 20)
            break
        case "phone":
            c.rect(7, 2, 10, 20); c.moveTo(11, 18); c.lineTo(13, 18)
            break
        case "lock":
            c.rect(5, 11, 14, 10); c.moveTo(8, 11); c.lineTo(8, 7); c.arc(12, 7, 4, Math.PI, 2 * Math.PI); c.lineTo(16, 8)
            break
        case "history":
            c.arc(12, 12, 9, 0, 2 * Math.PI); c.moveTo(12, 7); c.lineTo(12, 12); c.lineTo(15, 14)
            break
        case "chevron":
            c.moveTo(9, 5); c.lineTo(16, 12); c.lineTo(9, 19)
            break
        case "camera":
            c.rect(3, 7, 18, 13); c.moveTo(8, 7); c.lineTo(10, 4); c.lineTo(14, 4); c.lineTo(16, 7)
            c.moveTo(16, 13.5); c.arc(12, 13.5, 4, 0, 2 * Math.PI)
            break
        case "edit":
            c.moveTo(4, 20); c.lineTo(5, 15); c.lineTo(15, 5); c.lineTo(19, 9); c.lineTo(9, 19); c.closePath()
            break
        case "menu":
            c.stroke(); c.beginPath()
            for (let i = 0; i < 3; ++i) { c.moveTo(14, 5 + 7 * i); c.arc(12, 5 + 7 * i, 2, 0, 2 * Math.PI) }
            c.fill()
            return
        case "bin":
            c.moveTo(4, 6); c.lineTo(20, 6); c.moveTo(9, 6); c.lineTo(9, 3); c.lineTo(15, 3); c.lineTo(15, 6)
            c.rect(6, 6, 12, 15)
            break
        case "copy":
            c.rect(8, 8, 12, 13); c.moveTo(5, 16); c.lineTo(4, 16); c.lineTo(4, 3); c.lineTo(16, 3); c.lineTo(16, 5)
            break
        case "tick":
            c.arc(12, 12, 9, 0, 2 * Math.PI); c.moveTo(8, 12); c.lineTo(11, 15); c.lineTo(16, 9)
            break
        case "warning":
            c.moveTo(12, 3); c.lineTo(22, 20); c.lineTo(2, 20); c.closePath(); c.moveTo(12, 9); c.lineTo(12, 14); c.moveTo(12, 17); c.lineTo(12, 17.2)
            break
        case "question":
            c.arc(12, 12, 9, 0, 2 * Math.PI); c.moveTo(9.5, 9.5); c.arc(12, 9.5, 2.5, Math.PI, 2.3 * Math.PI); c.lineTo(12, 14); c.moveTo(12, 17); c.lineTo(12, 17.2)
            break
        case "enter":
            c.moveTo(14, 4); c.lineTo(19, 4); c.lineTo(19, 20); c.lineTo(14, 20); c.moveTo(4, 12); c.lineTo(14, 12); c.moveTo(10, 8); c.lineTo(14, 12); c.lineTo(10, 16)
            break
        case "barred":
            c.arc(12, 12, 9, 0, 2 * Math.PI); c.moveTo(6, 6); c.lineTo(18, 18)
            break
        case "close":
            c.moveTo(6, 6); c.lineTo(18, 18); c.moveTo(18, 6); c.lineTo(6, 18)
            break
        case "shield":
            c.moveTo(12, 3); c.lineTo(20, 6); c.lineTo(20, 12); c.quadraticCurveTo(20, 18, 12, 21); c.quadraticCurveTo(4, 18, 4, 12); c.lineTo(4, 6); c.closePath()
            break
        }
        c.stroke()
    }
}
