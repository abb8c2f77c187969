import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// Waits for the sharer's answer to this computer's request; admitted, the
// session becomes a tab and the page closes. Going away before that stops
// the session.
PageFrame {
    id: page
    objectName: "remote-request-page"

    required property RemoteRequest request
    // Asked when the request is over and the page is not on top of its
    // stack; the owner removes it.
    signal closeRequested()

    function close() {
        const view = StackView.view
        // Admitted, the new tab shows in the workspace, the first page: an
        // ask started from a page over it (an own device's) goes back there.
        if (view && page.request && page.request.state === RemoteRequestState.Admitted)
            view.pop(null)
        else if (view && view.currentItem === page)
            view.pop()
        else
            page.closeRequested()
    }

    title: qsTr("Waiting for approval")
    subtitle: qsTr("The sharer must approve before you see the screen")
    back: false
    card: true
    contentWidth: 560

    // The request goes once the page has been shown.
    Component.onCompleted: Qt.callLater(() => page.request.start()) // qmllint disable type
    Component.onDestruction: if (page.request) page.request.cancel()

    Connections {
        target: page.request
        function onDone(message) {
            Messages.show(message)
            page.close()
        }
    }

    PeerCard {
        width: parent.width
        objectName: "remote-request-sharer"
        intro: qsTr("Sharer")
        peer: page.request.sharer
        devicePicture: page.request.devicePicture
    }
    HelpText {
        width: parent.width
        text: qsTr("If this is not the device you are helping, cancel the request")
    }
    WaitingCard {
        objectName: "remote-request-waiting"
        width: parent.width
        kind: LoadingKind.Answer
        text: qsTr("Waiting for the sharer to approve…")
    }

    actions: [
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "remote-request-cancel"
            width: parent ? parent.width : 0
            text: qsTr("Cancel request")
            onClicked: {
                page.request.cancel()
                page.close()
            }
        }
    ]
}
