import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The page of one share of this screen: the code and link while waiting,
// the request and the choice of view or control, the running share.
PageFrame {
    id: page
    objectName: "share-page"

    required property ShareFlowBase flow
    // Shown while sharing: the session's file panel and "Send files".
    property Component filesView: null
    // Asked when the share ended and the page is not on top of its stack;
    // the owner removes it.
    signal closeRequested()

    // ShareStage: ended.
    readonly property int stage: flow.stage
    readonly property int stageEnded: 4

    function closeIfEnded() {
        if (stage !== stageEnded)
            return
        const view = StackView.view
        if (view && view.currentItem === page)
            view.pop()
        else
            page.closeRequested()
    }

    title: qsTr("Share this screen")
    back: false
    contentWidth: 560

    onStageChanged: closeIfEnded()
    // Going back is refused until the share has ended.
    Keys.onBackPressed: (event) => { event.accepted = stage !== stageEnded }
    Keys.onEscapePressed: (event) => { event.accepted = stage !== stageEnded }

    ShareParts {
        width: parent.width
        flow: page.flow
        filesView: page.filesView
    }

    actions: [
        ShareActions {
            width: parent ? parent.width : 0
            flow: page.flow
        }
    ]
}
