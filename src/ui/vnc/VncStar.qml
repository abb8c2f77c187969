import QtQuick

// A five-pointed star, filled or outlined.
Canvas {
    id: star
    property bool filled
    property color ink
    width: 20; height: 20
    onFilledChanged: requestPaint()
    onInkChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const cx = width / 2, cy = height / 2 + 0.8, outer = width / 2 - 1, inner = outer * 0.45
        ctx.beginPath()
        for (let i = 0; i < 10; ++i) {
            const r = i % 2 === 0 ? outer : inner
            const a = -Math.PI / 2 + i * Math.PI / 5
            const px = cx + r * Math.cos(a), py = cy + r * Math.sin(a)
            if (i === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py)
        }
        ctx.closePath()
        ctx.lineJoin = "round"
        if (filled) {
            ctx.fillStyle = ink
            ctx.fill()
        } else {
            ctx.lineWidth = 1.6
            ctx.strokeStyle = ink
            ctx.stroke()
        }
    }
}
