import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The show/hide toggle at the end of a password field: an open eye while
// the text is hidden, a struck-out eye while it shows. The owner flips its
// own flag in onToggle.
AbstractButton {
    id: button
    property bool shown: false
    signal toggle()

    implicitWidth: 44
    implicitHeight: 44
    focusPolicy: Qt.NoFocus
    readonly property string tip: shown ? qsTr("Hide what was typed") : qsTr("Show what was typed")
    Accessible.name: tip
    onClicked: toggle()

    PlainToolTip {
        visible: button.hovered
        delay: 600
        text: button.tip
    }

    contentItem: Canvas {
        id: eye
        property color ink: button.down ? Theme.colors.text : Theme.colors.textMuted
        property bool struck: button.shown
        onInkChanged: requestPaint()
        onStruckChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = width, h = height, cx = w / 2, cy = h / 2
            ctx.strokeStyle = ink
            ctx.fillStyle = ink
            ctx.lineWidth = 2
            ctx.beginPath()
            ctx.moveTo(cx - 10, cy)
            ctx.quadraticCurveTo(cx, cy - 10, cx + 10, cy)
            ctx.quadraticCurveTo(cx, cy + 10, cx - 10, cy)
            ctx.stroke()
            ctx.beginPath()
            ctx.arc(cx, cy, 3, 0, 2 * Math.PI)
            ctx.fill()
            if (struck) {
                ctx.beginPath()
                ctx.moveTo(cx - 9, cy + 8)
                ctx.lineTo(cx + 9, cy - 8)
                ctx.stroke()
            }
        }
    }
}
