import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// A tile of the "more" panel: the mark, or a framed key label for a long
// glyph, over the caption (two lines at most, never below the smallest text
// size); an orange dot while flagged.
AbstractButton {
    id: tile
    property ViewerTool tool
    objectName: tool ? tool.key : ""
    Accessible.name: tool ? tool.label : ""
    height: 52 + 2 * captionFont.height
    FontMetrics { id: captionFont; font: Theme.font("bodySmall") }

    background: Rectangle {
        radius: 14
        color: tile.down ? Theme.colors.surfaceMuted : Theme.colors.surface
        border.width: 1; border.color: Theme.colors.hairline
        Rectangle {
            visible: tile.tool && tile.tool.flagged
            x: parent.width - 14; y: 6
            width: 9; height: 9; radius: 4.5
            color: Theme.colors.warning
        }
    }
    contentItem: Item {
        Item {
            id: top
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
            width: parent.width - 12; height: 32
            Rectangle {
                visible: tile.tool && tile.tool.glyph.length >= 5
                anchors.centerIn: parent
                width: Math.min(parent.width, keyText.implicitWidth + 12); height: 24; radius: 6
                color: "transparent"
                border.width: 1; border.color: Theme.colors.outlineStrong
                Text {
                    id: keyText
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.parent.width - 12)
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: tile.tool ? tile.tool.glyph : ""
                    textFormat: Text.PlainText
                    font: Theme.font("labelLarge")
                    fontSizeMode: Text.HorizontalFit; minimumPixelSize: 8
                    color: Theme.colors.text
                }
            }
            ViewerToolMark {
                visible: !(tile.tool && tile.tool.glyph.length >= 5)
                anchors.centerIn: parent
                tool: tile.tool
                showFlag: false
            }
        }
        Text {
            anchors.top: top.bottom; anchors.topMargin: 4
            x: 4; width: parent.width - 8
            horizontalAlignment: Text.AlignHCenter
            text: tile.tool ? (tile.tool.caption !== "" ? tile.tool.caption : tile.tool.label) : ""
            textFormat: Text.PlainText
            font: Theme.font("bodySmall")
            wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
            color: Theme.colors.textSecondary
        }
    }
}
