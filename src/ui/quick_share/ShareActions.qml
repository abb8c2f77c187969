import QtQuick
import Nivor.Ui

// The actions under a share's views: cancel (page only), decline or
// approve, stop.
Column {
    id: page
    objectName: "share-actions"
    spacing: 10

    required property ShareFlowBase flow
    property bool compact: false
    readonly property int stage: flow.stage
    readonly property bool busy: flow.busy
    // ShareStage, in order.
    readonly property int stageStarting: 0
    readonly property int stageWaiting: 1
    readonly property int stageDeciding: 2
    readonly property int stageSharing: 3

    // Whether there is an action in this stage; `visible` follows it.
    readonly property bool shown: compact ? stage === stageDeciding || stage === stageSharing : stage <= stageSharing
    visible: shown

        NivorButton {
            kind: NivorButton.Quiet
            objectName: "share-cancel"
            width: parent ? parent.width : 0
            visible: !page.compact && (page.stage === page.stageStarting || page.stage === page.stageWaiting)
            textColor: Theme.colors.dangerText
            text: qsTr("Cancel sharing")
            onClicked: page.flow.stop()
        }
        Item {
            width: parent ? parent.width : 0
            visible: page.stage === page.stageDeciding
            implicitHeight: approve.implicitHeight
            NivorButton {
                kind: NivorButton.Outlined
                objectName: "share-decline"
                width: (parent.width - 10) / 3
                height: parent.height
                enabled: !page.busy
                text: qsTr("Decline")
                onClicked: page.flow.reject()
            }
            NivorButton {
                id: approve
                objectName: "share-approve"
                x: (parent.width - 10) / 3 + 10
                width: (parent.width - 10) * 2 / 3
                enabled: !page.busy
                text: page.flow.control ? qsTr("Approve · can control") : qsTr("Approve · view only")
                onClicked: page.flow.approve()
            }
        }
        StopButton {
            objectName: "share-stop"
            width: parent ? parent.width : 0
            visible: page.stage === page.stageSharing
            text: qsTr("Stop sharing")
            onClicked: page.flow.stop()
        }
}
