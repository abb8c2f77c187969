import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nivor.Ui

// The dialog behind Pages.askForName: one field, "Cancel" and "OK". The
// result is the cleaned name (see CommonTexts.cleanName), or null.
Dialog {
    id: dialog
    objectName: "name-dialog"
    property string help
    property string initialText
    readonly property string cleaned: CommonTexts.cleanName(field.text)
    property bool done: false
    signal finished(var name)

    function submit() {
        if (cleaned === "")
            return
        done = true
        close()
        finished(cleaned)
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 40 : 420)
    modal: true
    padding: 20
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    onClosed: {
        if (!done) {
            done = true
            finished(null)
        }
    }

    background: Rectangle {
        radius: 20
        color: Theme.colors.surface
        border.color: Theme.colors.hairline
    }
    header: NivorText {
        padding: 20
        bottomPadding: 0
        textStyle: "titleLarge"
        text: dialog.title
    }
    contentItem: Column {
        spacing: 10
        NivorTextField {
            id: field
            objectName: "name-dialog-field"
            Accessible.name: "name-dialog-field"
            width: parent.width
            text: dialog.initialText
            focus: true
            onAccepted: dialog.submit()
        }
        HelpText {
            width: parent.width
            visible: dialog.help !== ""
            text: dialog.help
        }
    }
    footer: Row {
        padding: 20
        topPadding: 0
        spacing: 8
        layoutDirection: Qt.RightToLeft
        NivorButton {
            objectName: "name-dialog-done"
            Accessible.name: "name-dialog-done"
            kind: NivorButton.Text
            text: qsTr("OK")
            enabled: dialog.cleaned !== ""
            onClicked: dialog.submit()
        }
        NivorButton {
            objectName: "name-dialog-cancel"
            Accessible.name: text
            kind: NivorButton.Text
            text: qsTr("Cancel")
            onClicked: dialog.close()
        }
    }
    Component.onCompleted: field.forceActiveFocus()
}
