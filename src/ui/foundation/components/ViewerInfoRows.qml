pragma ComponentBehavior: Bound
import QtQuick
import Nivor.Ui

// Rows of facts: [{label, value}], the value right-aligned and given twice
// the label's width.
Column {
    id: block
    objectName: "viewer-info"
    property var rows: []
    spacing: 4

    Repeater {
        model: block.rows
        delegate: Row {
            required property var modelData
            width: block.width
            NivorText { width: block.width / 3; text: parent.modelData.label; textStyle: "bodySmall" }
            NivorText {
                width: block.width * 2 / 3
                text: parent.modelData.value
                textStyle: "bodySmall"
                color: Theme.colors.text
                horizontalAlignment: Text.AlignRight
            }
        }
    }
}
