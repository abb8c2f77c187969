import QtQuick
import Nivor.Ui

// One choice of a PermissionPicker.
Rectangle {
    id: card
    property string title
    property string text
    property bool selected
    signal tapped()

    implicitHeight: column.implicitHeight + 32
    radius: Theme.measures.choiceRadius
    color: selected ? Theme.colors.accentSoft : Theme.colors.surface
    border.width: 2
    border.color: selected ? Theme.colors.accent : Theme.colors.hairline
    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.name: objectName !== "" ? objectName : title
    Accessible.description: title
    Accessible.onPressAction: card.tapped()

    RadioDot {
        id: dot
        x: 16; y: 18
        selected: card.selected
    }
    Column {
        id: column
        anchors { left: dot.right; leftMargin: 12; right: parent.right; rightMargin: 16; top: parent.top; topMargin: 16 }
        spacing: 2
        NivorText { width: parent.width; textStyle: "titleMedium"; text: card.title }
        NivorText { width: parent.width; textStyle: "bodySmall"; color: Theme.colors.textMuted; text: card.text }
    }
    TapHandler { onTapped: card.tapped() }
}
