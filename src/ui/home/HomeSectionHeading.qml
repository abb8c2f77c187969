import QtQuick
import Nivor.Ui

// A section's title in bold and its action at the end of the line.
Item {
    id: heading
    property string title
    property string actionLabel
    property string actionKey
    signal action()

    implicitHeight: Math.max(titleText.implicitHeight, button.implicitHeight)

    NivorText {
        id: titleText
        anchors { left: parent.left; right: button.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
        textStyle: "titleMedium"
        elide: Text.ElideRight
        text: heading.title
    }
    NivorButton {
        kind: NivorButton.Quiet
        id: button
        objectName: heading.actionKey
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        textColor: Theme.colors.accentStrong
        text: heading.actionLabel
        onClicked: heading.action()
    }
}
