import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// A rounded, bordered button of the home header: its label as a tooltip,
// its content centred.
Button {
    id: pill
    property string label
    default property alias content: row.data
    property real innerSpacing: 6

    implicitHeight: Math.max(44, row.implicitHeight + 12)
    implicitWidth: Math.max(44, row.implicitWidth + 2 * (row.children.length > 1 ? 12 : 10))
    padding: 0
    Accessible.name: objectName !== "" ? objectName : label
    Accessible.description: label
    ToolTip.visible: hovered
    ToolTip.text: label
    ToolTip.delay: 500

    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 16)
            spacing: pill.innerSpacing
        }
    }
    background: Rectangle {
        radius: height / 2
        color: pill.down ? Theme.colors.surfaceMuted : Theme.colors.surface
        border.width: 1
        border.color: Theme.colors.outline
    }
}
