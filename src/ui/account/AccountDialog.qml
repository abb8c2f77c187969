import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nivor.Ui

// A question before a destructive account action: "Cancel" and a confirming
// button in the danger colour. `answered` gets true only for the confirm.
Dialog {
    id: dialog
    property string text
    property string confirmText
    property string confirmKey
    property bool done: false
    signal answered(bool yes)

    function answer(yes) {
        if (done)
            return
        done = true
        close()
        answered(yes)
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 40 : 440)
    modal: true
    padding: 20
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    onClosed: answer(false)

    background: Rectangle {
        radius: 20
        color: Theme.colors.surface
        border.color: Theme.colors.hairline
    }
    header: NivorText {
        padding: 20
        bottomPadding: 0
        wrapMode: Text.Wrap
        textStyle: "titleLarge"
        text: dialog.title
    }
    contentItem: NivorText {
        wrapMode: Text.Wrap
        text: dialog.text
    }
    footer: Flow {
        padding: 20
        topPadding: 0
        spacing: 8
        layoutDirection: Qt.RightToLeft
        NivorButton {
            objectName: dialog.confirmKey
            Accessible.name: objectName
            kind: NivorButton.Danger
            text: dialog.confirmText
            onClicked: dialog.answer(true)
        }
        NivorButton {
            objectName: "account-dialog-cancel"
            Accessible.name: objectName
            kind: NivorButton.Text
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        }
    }
}
