pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Nivor.Ui

// Sets the password with which the account's other devices enter this
// computer without approval. Closes itself after a successful save.
PageFrame {
    id: page
    objectName: "unattended-setup-screen"
    property Unattended unattended
    readonly property alias model: setup
    property bool shown: false

    title: qsTr("Set a password")
    subtitle: qsTr("It stays on this computer only, and is used only here. Entering also needs a code from your authenticator app.")
    back: true
    card: true
    // The authenticator's setup and the readiness checks can make the body
    // longer than the window: "Turn on" stays in sight below it.
    fixedActions: true

    UnattendedSetupModel {
        id: setup
        unattended: page.unattended
        password: secret.text
        again: again.text
        onSaved: {
            if (page.stack && page.stack.currentItem === page)
                page.stack.pop()
        }
    }
    Component.onCompleted: setup.open()
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Application.state !== Qt.ApplicationActive)
                return
            setup.permissions.check()
            setup.checkReadiness()
        }
    }

    PermissionsCard {
        width: parent.width
        permissions: setup.permissions
        help: qsTr("Whoever enters with the password must see this screen and use its mouse and keyboard, with nobody here to allow it. Both must be ready before saving.")
    }
    WarningCard {
        width: parent.width
        visible: setup.totpError !== ""
        text: setup.totpError
    }
    NivorButton {
        kind: NivorButton.Outlined
        objectName: "unattended-totp-again"
        visible: setup.totpError !== ""
        text: qsTr("Check again")
        onClicked: setup.checkTotp()
    }
    HelpText {
        width: parent.width
        visible: setup.totpError === "" && setup.totpEnrolled === "no"
        text: qsTr("First set up the account's authenticator app. It is done once for all your devices.")
    }
    // A Repeater of at most one: Qt 6.4's Loader refuses a component bound
    // to this file.
    Repeater {
        model: setup.totpError === "" && setup.totpEnrolled === "no" ? 1 : 0
        delegate: TotpSetupCard {
            width: parent ? parent.width : 0
            unattended: page.unattended
            onDone: setup.markTotpEnrolled()
        }
    }
    // Both fields show or hide together: the page holds the flag.
    component SecretField: NivorTextField {
        id: field
        property bool shown
        signal toggleShown()
        echoMode: shown ? TextInput.Normal : TextInput.Password
        passwordCharacter: "•"
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
        rightPadding: 52
        ShowSecretButton {
            anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
            shown: field.shown
            onToggle: field.toggleShown()
        }
    }
    LabeledField {
        width: parent.width
        label: qsTr("Password, at least 12 characters")
        help: qsTr("At least 12 characters, with 3 of these 4: small letters, capital letters, digits, symbols. Not a common word, your name, email or phone number, or an easy run such as 1234 or aaaa.")
        SecretField {
            id: secret
            objectName: "unattended-secret"
            Accessible.name: objectName
            width: parent.width
            shown: page.shown
            onToggleShown: page.shown = !page.shown
            onAccepted: setup.save()
        }
    }
    NivorText {
        objectName: "unattended-secret-problem"
        width: parent.width
        visible: setup.problem !== ""
        wrapMode: Text.Wrap
        maximumLineCount: 3
        color: Theme.colors.dangerText
        text: setup.problem
    }
    LabeledField {
        width: parent.width
        label: qsTr("Type it again")
        SecretField {
            id: again
            objectName: "unattended-again"
            Accessible.name: objectName
            width: parent.width
            shown: page.shown
            onToggleShown: page.shown = !page.shown
            onAccepted: setup.save()
        }
    }
    NivorText {
        objectName: "unattended-again-problem"
        width: parent.width
        visible: again.text !== "" && !setup.matches
        color: Theme.colors.dangerText
        text: qsTr("The two do not match")
    }
    WarningCard {
        objectName: "unattended-setup-error"
        width: parent.width
        visible: setup.error !== ""
        text: setup.error
    }
    ReadinessCard {
        width: parent.width
        visible: setup.readiness.length > 0
        checks: setup.readiness
        onOpen: function(key) { setup.openReadiness(key) }
        onCheckAgain: setup.checkReadiness()
    }

    actions: [
        NivorButton {
            objectName: "unattended-save"
            Accessible.name: objectName
            width: parent ? parent.width : 0
            enabled: setup.canSave
            text: qsTr("Turn on")
            onClicked: setup.save()
        }
    ]
}
