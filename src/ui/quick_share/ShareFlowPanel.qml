import QtQuick
import Nivor.Ui

// The compact form of a share for the wide home's share card: a header with
// the title, the status chip and "Cancel sharing", then the views and the
// actions. The home takes the panel away when the share ends.
Column {
    id: panel
    objectName: "share-panel"
    spacing: 16

    required property QtObject flow
    // Shown while sharing: the session's file panel and "Send files".
    property Component filesView: null
    readonly property int stage: flow.stage

    Item {
        width: parent.width
        implicitHeight: Math.max(header.implicitHeight, cancel.visible ? cancel.implicitHeight : 0)
        Flow {
            id: header
            anchors { left: parent.left; right: cancel.visible ? cancel.left : parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            spacing: 12
            NivorText {
                textStyle: "titleLarge"
                wrapMode: Text.NoWrap
                text: qsTr("Share this screen")
            }
            StatusChip {
                objectName: "share-status"
                visible: parts.chipShown
                text: parts.chipText
                dotColor: parts.chipWaiting ? Theme.colors.warning : Theme.colors.accent
                backgroundColor: parts.chipWaiting ? Theme.colors.warningSoft : Theme.colors.accentSoft
            }
        }
        QuietButton {
            id: cancel
            objectName: "share-cancel"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            // Starting, waiting, deciding.
            visible: panel.stage <= 2
            enabled: !panel.flow.busy
            textColor: Theme.colors.dangerText
            text: qsTr("Cancel sharing")
            onClicked: panel.flow.stop()
        }
    }
    ShareParts {
        id: parts
        width: parent.width
        compact: true
        flow: panel.flow
        filesView: panel.filesView
    }
    ShareActions {
        width: parent.width
        compact: true
        flow: panel.flow
    }
}
