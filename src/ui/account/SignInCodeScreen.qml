import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The 6-digit code of a sign-in. `finished(true)` once signed in.
PageFrame {
    id: page
    objectName: "sign-in-code-screen"
    property AccountSession session
    property string channel
    property string destination
    property string otpId
    property double resendAfterMs
    readonly property alias model: codeModel
    signal finished(bool signedIn)

    title: qsTr("Enter the code")
    subtitle: qsTr("We sent a 6-digit code to %1").arg(destination)
    back: true

    SignInCodeModel {
        id: codeModel
        session: page.session
        channel: page.channel
        destination: page.destination
        otpId: page.otpId
        resendAfterMs: page.resendAfterMs
        onVerified: {
            page.finished(true)
            if (page.stack && page.stack.currentItem === page)
                page.stack.pop()
        }
        onRefused: function(text) {
            boxes.text = ""
            Messages.show(text)
        }
        onMessage: (text, ms) => Messages.show(text, ms)
    }
    Timer {
        interval: 1000
        repeat: true
        running: page.visible
        onTriggered: codeModel.tick()
    }

    CodeBoxes {
        id: boxes
        objectName: "sign-in-code"
        width: parent.width
        accessibleLabel: qsTr("Enter the code")
        autofocus: true
        enabled: !codeModel.busy
        onEdited: function(text) { if (text.trim().length === 6) codeModel.verify(text) }
        onSubmitted: function(text) { codeModel.verify(text) }
    }
    NivorButton {
        objectName: "sign-in-verify"
        Accessible.name: objectName
        width: parent.width
        enabled: !codeModel.busy
        text: qsTr("Confirm")
        onClicked: codeModel.verify(boxes.text)
    }
    NivorText {
        objectName: "sign-in-countdown"
        width: parent.width
        visible: codeModel.wait > 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Theme.colors.textMuted
        text: qsTr("Didn't get the code? Send again in %1").arg(codeModel.countdown)
    }
    NivorButton {
        kind: NivorButton.Quiet
        objectName: "sign-in-resend"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: codeModel.wait <= 0
        enabled: !codeModel.busy
        text: qsTr("Send a new code")
        onClicked: codeModel.resend()
    }
}
