import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The page title, after a back button when `back` is set.
Item {
    id: header
    property string title
    property bool back
    signal backClicked()

    implicitHeight: Math.max(titleText.implicitHeight, back ? 44 : 0)

    NivorButton {
        kind: NivorButton.Quiet
        id: backButton
        objectName: "page-back"
        visible: header.back
        anchors.verticalCenter: parent.verticalCenter
        width: visible ? 44 : 0
        text: "\u2039"
        font.pixelSize: 28
        textColor: Theme.colors.text
        Accessible.name: "page-back"
        Accessible.description: qsTr("Back")
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Back")
        onClicked: header.backClicked()
    }
    NivorText {
        id: titleText
        anchors { left: backButton.right; leftMargin: header.back ? 6 : 0; right: parent.right; verticalCenter: parent.verticalCenter }
        textStyle: "headlineSmall"
        text: header.title
    }
}
