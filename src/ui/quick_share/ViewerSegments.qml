pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// A title over a row of equally wide segments, one per choice
// ({value, label, key}); the one whose value equals `value` is selected.
// A tap reports its value, also when it is already selected.
Column {
    id: block
    property string title
    property var value
    property var choices: []
    signal select(var value)
    spacing: 6

    NivorText { width: parent.width; text: block.title; textStyle: "bodySmall" }
    Row {
        id: segments
        width: parent.width
        spacing: 4
        Repeater {
            model: block.choices
            delegate: AbstractButton {
                id: segment
                required property var modelData
                readonly property bool selected: modelData.value === block.value
                objectName: modelData.key
                Accessible.name: modelData.label
                width: (segments.width - (block.choices.length - 1) * segments.spacing) / Math.max(1, block.choices.length)
                height: 36
                onClicked: block.select(modelData.value)
                background: Rectangle {
                    radius: 10
                    color: segment.selected ? Theme.colors.surface : Theme.colors.surfaceMuted
                    border.width: segment.selected ? 1 : 0
                    border.color: Theme.colors.outline
                }
                contentItem: Text {
                    text: segment.modelData.label
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Theme.font("bodySmall").family
                    font.pixelSize: Theme.font("bodySmall").pixelSize
                    font.bold: segment.selected
                    fontSizeMode: Text.HorizontalFit; minimumPixelSize: 8
                    color: Theme.colors.text
                }
            }
        }
    }
}
