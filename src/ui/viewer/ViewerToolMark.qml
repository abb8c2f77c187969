import QtQuick
import Nivor.Ui

// A tool's mark: its glyph (or icon), with its count, else an orange dot
// while it is flagged and showFlag allows it.
Item {
    id: mark
    property ViewerTool tool
    property bool showFlag: true
    implicitWidth: 36; implicitHeight: 36

    Text {
        anchors.centerIn: parent
        width: parent.width + 12
        visible: mark.tool && mark.tool.glyph !== ""
        text: mark.tool ? mark.tool.glyph : ""
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        font: Theme.font("titleMedium")
        fontSizeMode: Text.HorizontalFit; minimumPixelSize: 9
        color: Theme.colors.text
    }
    Image {
        anchors.centerIn: parent
        width: 24; height: 24
        visible: mark.tool && mark.tool.glyph === "" && mark.tool.icon !== ""
        source: mark.tool && mark.tool.glyph === "" ? mark.tool.icon : ""
        sourceSize.width: 48
        sourceSize.height: 48
    }
    Rectangle {
        readonly property bool counted: mark.tool && mark.tool.count !== undefined
        visible: counted
        x: parent.width - width / 2 - 4; y: -2
        width: Math.max(16, countText.implicitWidth + 8); height: 16; radius: 8
        color: Theme.colors.primary
        Text {
            id: countText
            anchors.centerIn: parent
            text: parent.counted ? String(mark.tool.count) : ""
            textFormat: Text.PlainText
            color: Theme.colors.onAccent
            font.pixelSize: 10; font.bold: true
        }
    }
    Rectangle {
        visible: mark.showFlag && mark.tool && mark.tool.flagged && mark.tool.count === undefined
        x: parent.width - 8; y: 0
        width: 9; height: 9; radius: 4.5
        color: Theme.colors.warning
    }
}
