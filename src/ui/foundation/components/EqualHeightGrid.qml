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

    // The cells whose size and visibility are followed: each once, and let go
    // before the grid goes, so no cell calls into a grid that is gone.
    property var watched: []
    function unwatch() {
        for (const cell of watched) {
            cell.visibleChanged.disconnect(grid.schedule)
            cell.implicitHeightChanged.disconnect(grid.schedule)
        }
        watched = []
    }
    function watch() {
        unwatch()
        const cells = []
        for (let i = 0; i < holder.children.length; ++i) {
            const cell = holder.children[i]
            cell.visibleChanged.connect(grid.schedule)
            cell.implicitHeightChanged.connect(grid.schedule)
            cells.push(cell)
        }
        watched = cells
        schedule()
    }
    Component.onDestruction: unwatch()

    onWidthChanged: schedule()
    onColumnsChanged: schedule()
    onGapChanged: schedule()
    Component.onCompleted: schedule()

    Item {
        id: holder
        anchors.fill: parent
        onChildrenChanged: grid.watch()
    }
}
