import QtQuick
import Nivor.Ui

// One choice of the device type: the radio mark, then a title and a help
// line; tapping anywhere chooses it.
Rectangle {
    id: card
    property string title
    property string help
    property bool selected
    signal chosen()

    implicitHeight: Math.max(texts.implicitHeight, 22) + 28
    height: implicitHeight
    radius: Theme.measures.choiceRadius
    color: selected ? Theme.colors.surfaceTinted : Theme.colors.surface
    border.width: selected ? 2 : 1
    border.color: selected ? Theme.colors.accent : Theme.colors.outline
    Accessible.role: Accessible.RadioButton
    Accessible.name: objectName !== "" ? objectName : title
    Accessible.description: title
    Accessible.checked: selected
    Accessible.onPressAction: card.chosen()

    Column {
        id: texts
        anchors { left: mark.right; leftMargin: 12; right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        spacing: 4
        NivorText { width: parent.width; textStyle: "titleMedium"; text: card.title }
        HelpText { width: parent.width; text: card.help }
    }
    RadioDot {
        id: mark
        anchors { left: parent.left; leftMargin: 16; top: texts.top }
        selected: card.selected
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.chosen()
    }
}
