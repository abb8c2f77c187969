import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// Enrols the account's authenticator app: the QR code of the enrolment
// address, the setup key, and the first code from the app. `done` runs
// once the account has an authenticator.
Column {
    id: card
    property Unattended unattended
    readonly property alias model: totp
    signal done()
    spacing: 12

    TotpModel {
        id: totp
        unattended: card.unattended
        onDone: card.done()
        onCopied: Messages.show(qsTr("Setup key copied"))
    }
    Component.onCompleted: totp.start()

    SectionCard {
        width: parent.width
        visible: totp.url === ""
        LoadingMark {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: totp.error === ""
            height: 40
        }
        WarningCard {
            width: parent.width
            visible: totp.error !== ""
            text: totp.error
        }
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "unattended-totp-retry"
            visible: totp.error !== ""
            text: qsTr("Check again")
            onClicked: totp.start()
        }
    }
    SectionCard {
        objectName: "unattended-totp-setup"
        width: parent.width
        visible: totp.url !== ""
        spacing: 12
        HelpText {
            width: parent.width
            text: qsTr("In Google Authenticator or Microsoft Authenticator, add an account and scan this code.")
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 196
            height: 196
            radius: 8
            color: "white"
            QrCode {
                objectName: "unattended-totp-qr"
                x: 8; y: 8
                width: 180
                height: 180
                text: totp.url
            }
        }
        HelpText {
            width: parent.width
            text: qsTr("On this phone? Type this setup key in the app instead (time based):")
        }
        Row {
            width: parent.width
            spacing: 8
            TextEdit {
                objectName: "unattended-totp-key"
                Accessible.name: objectName
                // A read-only TextEdit hands no text to the accessibility tree.
                Accessible.description: text
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 52
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                font.bold: true
                font.pixelSize: 16
                color: Theme.colors.text
                text: totp.grouped
            }
            ToolButton {
                id: copyKeyButton
                objectName: "unattended-totp-copy"
                Accessible.name: objectName
                width: 44; height: 44
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Copy setup key")
                background: Rectangle { radius: Theme.measures.smallRadius; color: copyKeyButton.hovered ? Theme.colors.surfaceMuted : "transparent" }
                contentItem: Item { AccountIcon { anchors.centerIn: parent; name: "copy"; size: 20 } }
                onClicked: totp.copySecret()
            }
        }
        LabeledField {
            width: parent.width
            label: qsTr("The 6-digit code the app shows")
            CodeBoxes {
                id: code
                objectName: "unattended-totp-code"
                width: parent.width
                accessibleLabel: qsTr("The 6-digit code the app shows")
                onEdited: totp.clearError()
                onSubmitted: function(text) { totp.confirm(text) }
            }
        }
        WarningCard {
            objectName: "unattended-totp-error"
            width: parent.width
            visible: totp.error !== ""
            text: totp.error
        }
        NivorButton {
            objectName: "unattended-totp-confirm"
            Accessible.name: objectName
            width: parent.width
            enabled: totp.codeFits(code.text) && !totp.busy
            text: qsTr("Confirm")
            onClicked: totp.confirm(code.text)
        }
    }
}
