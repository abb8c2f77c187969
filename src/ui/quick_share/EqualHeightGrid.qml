import QtQuick

// Cells in rows of `columns`, each one column wide and as high as the
// tallest cell of its row; a last row that is not full keeps the column
// width.
Item {
    id: grid
    property int columns: 2
    property real gap: 12
    default property alias cells: holder.data

    readonly property real cellWidth: (width - gap * (columns - 1)) / Math.max(1, columns)

    function relayout() {
        const shown = []
        for (let i = 0; i < holder.children.length; ++i) {
            if (holder.children[i].visible)
                shown.push(holder.children[i])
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

    onWidthChanged: relayout()
    onColumnsChanged: relayout()
    Component.onCompleted: relayout()

    Item {
        id: holder
        anchors.fill: parent
        onChildrenChanged: grid.relayout()
    }
}
