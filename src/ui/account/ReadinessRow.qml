import QtQuick
import Nivor.Ui

// One readiness check: its sign and name; when it is not ready, its help
// text and, where this desktop has settings for it, "Open settings".
Item {
    id: row
    property string name
    property string help
    // "ready", "notReady" or "unknown".
    property string look: "unknown"
    property bool canOpen: true
    signal action()

    implicitHeight: Math.max(column.implicitHeight, open.visible ? open.implicitHeight : 0, 22)

    ReadinessMark {
        id: mark
        y: 1
        look: row.look
    }
    Column {
        id: column
        anchors { left: mark.right; leftMargin: 12; right: end.left; rightMargin: 12 }
        spacing: 2
        NivorText {
            width: parent.width
            bold: true
            wrapMode: Text.Wrap
            text: row.name
        }
        HelpText {
            objectName: "unattended-readiness-help"
            width: parent.width
            visible: row.look !== "ready" && row.help !== ""
            color: Theme.colors.textMuted
            text: row.help
        }
    }
    Item {
        id: end
        anchors.right: parent.right
        width: row.look === "ready" ? readyText.implicitWidth : open.visible ? open.implicitWidth : 0
        height: 1
    }
    NivorText {
        id: readyText
        anchors.right: parent.right
        visible: row.look === "ready"
        bold: true
        color: Theme.colors.successText
        text: qsTr("Ready")
    }
    NivorButton {
        kind: NivorButton.Outlined
        id: open
        objectName: "unattended-readiness-open"
        anchors.right: parent.right
        visible: row.look !== "ready" && row.canOpen
        text: qsTr("Open settings")
        onClicked: row.action()
    }
}
