import QtQuick
import Nivor.Ui

// Cells in rows of `columns`, each one column wide and as high as the
// tallest cell of its row; a last row that is not full keeps the column
// width.
Item {
    id: grid
    property int columns: 2
    property real gap: Theme.measures.gap
    default property alias cells: holder.data

    function relayout() {
        const cellWidth = (width - gap * (columns - 1)) / Math.max(1, columns)
        const shown = []
        for (let i = 0; i < holder.children.length; ++i) {
            const child = holder.children[i]
            // A Repeater sits among its delegates but is no cell.
            if (child.visible && !String(child).startsWith("QQuickRepeater"))
                shown.push(child)
        }
        let y = 0
        for (let row = 0; row * columns < shown.length; ++row) {
            const cells = shown.slice(row * columns, row * columns + columns)
            let tallest = 0
            for (const cell of cells)
                tallest = Math.max(tallest, cell.implicitHeight)
            for (let c = 0; c < cells.length; ++c) {
                cells[c].x = c * (cellWidth + gap)
                cells[c].y = y
                cells[c].width = cellWidth
                cells[c].height = tallest
            }
            y += tallest + gap
        }
        implicitHeight = Math.max(0, y - gap)
    }

    function schedule() {
        if (grid)
            Qt.callLater(grid.relayout) // qmllint disable type
    }

    onWidthChanged: schedule()
    onColumnsChanged: schedule()
    onGapChanged: schedule()
    Component.onCompleted: schedule()

    Item {
        id: holder
        anchors.fill: parent
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i) {
                children[i].visibleChanged.connect(grid.schedule)
                children[i].implicitHeightChanged.connect(grid.schedule)
            }
            grid.schedule()
        }
    }
}
