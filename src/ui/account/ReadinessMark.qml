import QtQuick
import Nivor.Ui

// The sign before a readiness or permission row: a tick, a warning
// triangle or a question mark.
Canvas {
    id: mark
    // "ready", "notReady" or "unknown".
    property string look: "unknown"
    readonly property color ink: look === "ready" ? Theme.colors.successText
                                 : look === "notReady" ? Theme.colors.warningStrong : Theme.colors.textMuted
    width: 22; height: 22
    onInkChanged: requestPaint()
    onLookChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = ink
        ctx.fillStyle = ink
        ctx.lineWidth = 2.2
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        if (look === "ready") {
            ctx.beginPath()
            ctx.moveTo(4, 11.5); ctx.lineTo(9, 16.5); ctx.lineTo(18, 6)
            ctx.stroke()
        } else if (look === "notReady") {
            ctx.beginPath()
            ctx.moveTo(11, 2); ctx.lineTo(21, 20); ctx.lineTo(1, 20)
            ctx.closePath()
            ctx.fill()
            ctx.fillStyle = Theme.colors.surface
            ctx.fillRect(10, 8, 2, 6)
            ctx.fillRect(10, 16, 2, 2)
        } else {
            ctx.beginPath()
            ctx.arc(11, 11, 9.5, 0, 2 * Math.PI)
            ctx.lineWidth = 1.6
            ctx.stroke()
            ctx.beginPath()
            ctx.lineWidth = 2
            ctx.moveTo(8, 8.5)
            ctx.bezierCurveTo(8, 5, 14, 5, 14, 8.5)
            ctx.bezierCurveTo(14, 11, 11, 11, 11, 13)
            ctx.stroke()
            ctx.fillRect(10, 15.5, 2, 2)
        }
    }
}
