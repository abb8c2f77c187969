import QtQuick
import Nivor.Ui

// One short-lived message at the bottom of a page; a new message replaces
// the one showing.
Rectangle {
    id: bar
    objectName: "message-bar"
    // How long a message stays.
    readonly property int displayMs: 4000
    property string text

    // `ms`: how long this one stays, when not the usual time.
    function show(message, ms) {
        text = message
        hideTimer.interval = ms > 0 ? ms : displayMs
        hideTimer.restart()
    }
    // showFailure: the sentence of a ShareFailure (its index).
    function showFailure(failure) {
        show(CommonTexts.failureText(failure))
    }
    function hide() {
        hideTimer.stop()
        text = ""
    }

    visible: text !== ""
    anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 16 }
    implicitHeight: label.implicitHeight + 24
    radius: Theme.measures.mediumRadius
    color: Theme.colors.messageBackground
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    NivorText {
        id: label
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
        color: Theme.colors.messageText
        wrapMode: Text.Wrap
        text: bar.text
    }
    Timer {
        id: hideTimer
        interval: bar.displayMs
        onTriggered: bar.text = ""
    }
}
