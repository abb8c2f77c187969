import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Nivor.Ui

// Whether the account's authenticator app is set up, and the way to set it up.
SectionCard {
    id: card
    objectName: "unattended-totp"
    property Unattended unattended
    property T.StackView stack: null
    readonly property alias model: totp
    // The address of support, for a lost phone.
    property string supportAddress: "support@example.com"
    spacing: 10

    TotpModel {
        id: totp
        unattended: card.unattended
    }
    Component.onCompleted: totp.read()
    Component {
        id: setupPage
        TotpSetupScreen {}
    }

    Row {
        width: parent.width
        NivorText {
            width: parent.width - status.implicitWidth
            textStyle: "titleMedium"
            wrapMode: Text.Wrap
            text: qsTr("Authenticator app")
        }
        NivorText {
            id: status
            objectName: "unattended-totp-status"
            visible: totp.enrolled !== "unknown"
            bold: true
            color: totp.enrolled === "yes" ? Theme.colors.successText : Theme.colors.textMuted
            text: totp.enrolled === "yes" ? qsTr("Set up") : qsTr("Not set up")
        }
    }
    HelpText {
        width: parent.width
        text: qsTr("Entering one of your devices without approval asks for its password and a 6-digit code from an app such as Google Authenticator or Microsoft Authenticator, so a stolen sign-in code is not enough. One app serves all your devices.")
    }
    NivorButton {
        kind: NivorButton.Outlined
        objectName: "unattended-totp-set-up"
        visible: totp.enrolled === "no"
        text: qsTr("Set up authenticator app")
        onClicked: {
            const view = card.stack
            if (!view)
                return
            const page = view.push(setupPage, {unattended: card.unattended})
            page.finished.connect(function(ok) { if (ok) totp.markEnrolled() })
        }
    }
    HelpText {
        width: parent.width
        visible: totp.enrolled === "yes"
        text: qsTr("Lost the phone with the app? Contact Nivor support at %1. Only our staff can reset it, after checking it is you.").arg(card.supportAddress)
    }
}
