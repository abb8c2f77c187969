import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The switch that shares the clipboard; `toggled(on)` reports a change.
Rectangle {
    id: card
    property bool on
    signal toggled(bool on)

    implicitHeight: Math.max(column.implicitHeight, toggle.implicitHeight) + 32
    radius: 14
    color: on ? Theme.colors.accentSoft : Theme.colors.surface
    border.width: 2
    border.color: on ? Theme.colors.accent : Theme.colors.hairline

    Column {
        id: column
        anchors { left: parent.left; leftMargin: 16; right: toggle.left; rightMargin: 12; top: parent.top; topMargin: 16 }
        spacing: 2
        NivorText { width: parent.width; textStyle: "titleMedium"; text: qsTr("Share the clipboard") }
        NivorText {
            width: parent.width
            textStyle: "bodySmall"
            color: Theme.colors.textMuted
            text: qsTr("Text copied on this device reaches the requester, and theirs reaches this device. Copied text may include passwords or sensitive information")
        }
    }
    Switch {
        id: toggle
        objectName: "clipboard-switch"
        Accessible.name: "clipboard-switch"
        Accessible.description: qsTr("Share the clipboard")
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        checked: card.on
        indicator: Rectangle {
            implicitWidth: 48
            implicitHeight: 28
            x: toggle.leftPadding
            y: (toggle.height - height) / 2
            radius: height / 2
            color: toggle.checked ? Theme.colors.accent : Theme.colors.surfaceMuted
            border.width: toggle.checked ? 0 : 1
            border.color: Theme.colors.outlineStrong
            Rectangle {
                x: toggle.checked ? parent.width - width - 3 : 3
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                radius: 11
                color: toggle.checked ? Theme.colors.onAccent : Theme.colors.textMuted
            }
        }
        onToggled: {
            const wanted = checked
            checked = Qt.binding(function() { return card.on })
            card.toggled(wanted)
        }
    }
}
