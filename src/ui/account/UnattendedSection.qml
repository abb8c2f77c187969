pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Nivor.Ui

// Turns entry without approval on and off for this computer. The full form
// is the account screen's section; the compact form sits on the home
// screen's share panel.
Column {
    id: section
    objectName: "unattended-section"
    property Unattended unattended
    property bool compact: false
    property bool overAccent: false
    property T.StackView stack: StackView.view
    readonly property alias model: unattendedModel
    readonly property bool on: unattendedModel.state === "on"
    // The full form reads what this session allows, where entry is offered.
    readonly property bool readsPermissions: !compact && unattendedModel.available
    spacing: 12
    Component.onCompleted: if (readsPermissions) unattendedModel.permissions.check()
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Application.state === Qt.ApplicationActive && section.readsPermissions)
                unattendedModel.permissions.check()
        }
    }

    // The stack of the page this section is on.
    function pageStack() {
        let item = section
        while (item) {
            if (item.StackView.view)
                return item.StackView.view
            item = item.parent
        }
        return null
    }

    UnattendedSectionModel {
        id: unattendedModel
        unattended: section.unattended
        onMessage: (text, ms) => Messages.show(text, ms)
        onConfirmed: {
            const view = section.pageStack()
            if (!view) {
                unattendedModel.setDone()
                return
            }
            view.push(setupPage, {unattended: section.unattended})
            section.openStack = view
            section.pushedDepth = view.depth
        }
    }
    // The setup page's stack while it is open, and its depth with the page.
    property T.StackView openStack: null
    property int pushedDepth: -1
    Connections {
        target: section.openStack
        // However the page closes, the switch is usable again.
        function onDepthChanged() {
            if (section.pushedDepth > 0 && section.openStack.depth < section.pushedDepth) {
                section.pushedDepth = -1
                section.openStack = null
                unattendedModel.setDone()
                if (section.readsPermissions)
                    unattendedModel.permissions.check()
            }
        }
    }
    Component {
        id: setupPage
        UnattendedSetupScreen {}
    }

    // The compact form.
    NivorText {
        width: parent.width
        visible: section.compact && unattendedModel.available
        bold: true
        color: section.overAccent ? Theme.colors.onAccent : Theme.colors.text
        text: qsTr("Let my devices in by themselves")
    }
    Row {
        width: parent.width
        visible: section.compact && unattendedModel.available
        spacing: 12
        NivorText {
            width: parent.width - compactSwitch.width - 12
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            textStyle: "bodySmall"
            color: section.overAccent ? Theme.colors.onAccentMuted : Theme.colors.textMuted
            text: qsTr("Your other devices on this account enter with the password and your authenticator code, with nobody approving")
        }
        AccountSwitch {
            id: compactSwitch
            objectName: section.compact ? "unattended-switch" : ""
            anchors.verticalCenter: parent.verticalCenter
            checked: section.on
            enabled: !unattendedModel.busy
            onFlipped: function(on) {
                checked = Qt.binding(function() { return section.on })
                if (on) unattendedModel.set(); else unattendedModel.turnOff()
            }
        }
    }

    // The full form.
    WarningCard {
        objectName: "unattended-outdated"
        width: parent.width
        visible: !section.compact && unattendedModel.available && unattendedModel.state === "outdated"
        text: qsTr("Entering without approval was turned off here: Nivor now asks for a stronger password and a code from your authenticator app. Set a new password to turn it on again.")
    }
    WarningCard {
        objectName: "unattended-permissions-missing"
        width: parent.width
        visible: section.readsPermissions && section.on && unattendedModel.permissions.missing
        text: qsTr("Entering without approval is on, but this session is not ready for everything below. Until it is, whoever enters with the password cannot see the screen, or can only view it.")
    }
    PermissionsCard {
        width: parent.width
        visible: section.readsPermissions && section.on && unattendedModel.permissions.missing
        permissions: unattendedModel.permissions
        help: qsTr("Nivor checks again when you come back to it.")
    }
    SectionCard {
        width: parent.width
        visible: !section.compact && unattendedModel.available
        Row {
            width: parent.width
            spacing: 12
            NivorText {
                objectName: "unattended-status"
                Accessible.name: objectName
                Accessible.description: text
                width: parent.width - fullSwitch.width - 12
                anchors.verticalCenter: parent.verticalCenter
                bold: true
                color: section.on ? Theme.colors.accentStrong : Theme.colors.textMuted
                text: section.on ? qsTr("On") : qsTr("Off")
            }
            AccountSwitch {
                id: fullSwitch
                objectName: section.compact ? "" : "unattended-switch"
                anchors.verticalCenter: parent.verticalCenter
                checked: section.on
                enabled: !unattendedModel.busy
                onFlipped: function(on) {
                    checked = Qt.binding(function() { return section.on })
                    if (on) unattendedModel.set(); else unattendedModel.turnOff()
                }
            }
        }
        HelpText {
            width: parent.width
            text: qsTr("Your other devices on this account can enter this computer with a password set here and a code from your authenticator app, even with nobody at it. Nivor must be open and the computer unlocked. You get an email each time.")
        }
    }
    SectionCard {
        width: parent.width
        visible: !section.compact && unattendedModel.available && section.on
        Row {
            width: parent.width
            spacing: 12
            Column {
                width: parent.width - clipSwitch.width - 12
                anchors.verticalCenter: parent.verticalCenter
                NivorText {
                    width: parent.width
                    bold: true
                    wrapMode: Text.Wrap
                    text: qsTr("Share the clipboard when entered with the password")
                }
                HelpText {
                    width: parent.width
                    text: qsTr("Nobody is here to turn it on during such a session. Shares by QR or code still start with it off.")
                }
            }
            AccountSwitch {
                id: clipSwitch
                objectName: "unattended-clipboard"
                anchors.verticalCenter: parent.verticalCenter
                checked: unattendedModel.clipboard
                onFlipped: function(on) { unattendedModel.setClipboard(on) }
            }
        }
    }
    NivorButton {
        kind: NivorButton.Outlined
        objectName: "unattended-change"
        visible: !section.compact && unattendedModel.available && section.on
        enabled: !unattendedModel.busy
        text: qsTr("Change password")
        onClicked: unattendedModel.set()
    }
    // A Repeater of at most one: Qt 6.4's Loader refuses a component bound
    // to this file.
    Repeater {
        model: section.compact ? 0 : 1
        delegate: AuthenticatorCard {
            width: section.width
            unattended: section.unattended
            stack: section.pageStack()
        }
    }
}
