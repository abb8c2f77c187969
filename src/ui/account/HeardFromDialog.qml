pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nivor.Ui

// Where a new account heard of Nivor: one button a line for each answer and
// "Skip"; closing it any other way also counts as "skipped".
Dialog {
    id: dialog
    objectName: "heard-from"
    property bool done: false
    signal finished(string answer)

    function choose(answer) {
        if (done)
            return
        done = true
        close()
        finished(answer)
    }

    readonly property var answers: [
        { answer: "pelmo_staff", label: qsTr("PELMO staff told me") },
        { answer: "friend", label: qsTr("A friend or someone at work") },
        { answer: "google", label: qsTr("Searching on Google") },
        { answer: "line", label: "LINE" },
        { answer: "facebook", label: "Facebook" },
        { answer: "youtube", label: "YouTube" },
        { answer: "app_store", label: qsTr("An app store") },
        { answer: "other", label: qsTr("Somewhere else") }
    ]

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 40 : 420)
    modal: true
    padding: 20
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    onClosed: choose("skipped")

    background: Rectangle {
        radius: 20
        color: Theme.colors.surface
        border.color: Theme.colors.hairline
    }
    header: NivorText {
        padding: 20
        bottomPadding: 0
        textStyle: "titleLarge"
        wrapMode: Text.Wrap
        text: qsTr("Where did you hear about Nivor?")
    }
    contentItem: Column {
        spacing: 8
        NivorText {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("It helps us know where to reach people. You can skip it.")
        }
        Repeater {
            model: dialog.answers
            NivorButton {
                required property var modelData
                objectName: "heard-from-" + modelData.answer
                Accessible.name: objectName
                width: parent.width
                kind: NivorButton.Outlined
                text: modelData.label
                onClicked: dialog.choose(modelData.answer)
            }
        }
    }
    footer: Row {
        padding: 20
        topPadding: 0
        layoutDirection: Qt.RightToLeft
        NivorButton {
            objectName: "heard-from-skip"
            Accessible.name: objectName
            kind: NivorButton.Text
            text: qsTr("Skip")
            onClicked: dialog.choose("skipped")
        }
    }
}
