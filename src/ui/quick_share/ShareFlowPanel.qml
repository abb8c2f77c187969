import QtQuick
import Nivor.Ui

// The compact form of a share for the wide home's share card: a header with
// the title, the status chip and "Cancel sharing", then the views and the
// actions. The home takes the panel away when the share ends.
Column {
    id: panel
    objectName: "share-panel"
    spacing: 16

    required property ShareFlowBase flow
    // Shown while sharing: the session's file panel and "Send files".
    property Component filesView: null
    // The lower edge of the view (in the panel's coordinates): while the
    // panel runs on below it, the actions rise over the body to stay in
    // sight, 16 above that edge, on `ground`, which reaches `groundSide`
    // beyond the panel's sides and down to the edge.
    property real visibleBottom: Infinity
    property color ground: "transparent"
    property real groundSide: 0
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
        NivorButton {
            kind: NivorButton.Quiet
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
    Item {
        id: actionsHolder
        width: parent.width
        implicitHeight: actions.implicitHeight
        visible: actions.shown
        z: 1
        readonly property real margin: 16
        readonly property real lift: Math.max(0, Math.min(y + height + margin - panel.visibleBottom, y))
        transform: Translate { y: -actionsHolder.lift }

        Rectangle {
            objectName: "share-actions-ground"
            visible: actionsHolder.lift > 0
            x: -panel.groundSide
            y: -12
            width: parent.width + 2 * panel.groundSide
            height: 12 + parent.height + actionsHolder.margin
            color: panel.ground
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.colors.hairline
            }
        }
        ShareActions {
            id: actions
            width: parent.width
            compact: true
            flow: panel.flow
        }
    }
}
