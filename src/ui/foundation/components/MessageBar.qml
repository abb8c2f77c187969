import QtQuick
import Nivor.Ui

// One short-lived message at the bottom of the window, above the fixed
// actions of the page under it; a new message replaces the one showing.
Rectangle {
    id: bar
    objectName: "message-bar"
    // How long a message stays.
    readonly property int displayMs: 4000
    property string text
    // Shows what is said on the Messages channel: the window's one bar.
    property bool followsMessages: false
    // Kept free below the bar: the height of the fixed actions of the page
    // under it (PageFrame.actionsHeight), so no action is ever covered.
    property real bottomInset: 0
    // How far up from the window's bottom the bar reaches while it shows;
    // the bar on the Messages channel hands it there for floating panels.
    // The parent's place is handed in, unused, so the binding follows it.
    function reachIn(parentY, parentHeight) {
        return Window.height - parent.mapToItem(null, 0, parentHeight).y + anchors.bottomMargin + height
    }
    readonly property real reach: visible && parent && Window.window ? reachIn(parent.y, parent.height) : 0
    // The bar on the Messages channel also stays above the rows fixed at the
    // window's bottom (the viewer's special keys), which a tap would press
    // through it.
    function rowClearIn(rowReach, parentY, parentHeight) {
        return rowReach - (Window.height - parent.mapToItem(null, 0, parentHeight).y) + 8
    }
    readonly property real rowClear: followsMessages && Messages.rowReach > 0 && parent && Window.window
                                     ? rowClearIn(Messages.rowReach, parent.y, parent.height) : 0
    onReachChanged: if (followsMessages) Messages.barReach = reach
    Component.onDestruction: if (followsMessages) Messages.barReach = 0

    // `ms`: how long this one stays, when not the usual time.
    function show(message, ms) {
        text = message
        hideTimer.interval = ms > 0 ? ms : displayMs
        hideTimer.restart()
    }
    function hide() {
        hideTimer.stop()
        text = ""
    }

    visible: text !== ""
    anchors {
        left: parent.left; right: parent.right; bottom: parent.bottom
        margins: 16
        bottomMargin: Math.max(16, bar.bottomInset, bar.rowClear)
    }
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
    Connections {
        target: Messages
        enabled: bar.followsMessages
        function onShown(text: string, ms: int) {
            // Hidden first, so the same text again is announced again.
            bar.hide()
            bar.show(text, ms)
        }
        function onHidden() { bar.hide() }
    }
    Timer {
        id: hideTimer
        interval: bar.displayMs
        onTriggered: bar.text = ""
    }
}
