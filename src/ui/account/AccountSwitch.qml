import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The theme's on/off switch; `toggled` carries the new value.
Switch {
    id: toggle
    signal flipped(bool on)
    Accessible.name: objectName
    onToggled: flipped(checked)
    indicator: Rectangle {
        implicitWidth: 48
        implicitHeight: 28
        x: toggle.leftPadding
        y: (toggle.height - height) / 2
        radius: height / 2
        opacity: toggle.enabled ? 1 : 0.5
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
}
