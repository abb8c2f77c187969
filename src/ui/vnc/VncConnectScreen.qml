import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// Opens a connection to one saved device: the password (and for a Mac the
// user name), remembered through the core when the user wants; once
// connected the session becomes a tab and the pages above the first close.
PageFrame {
    id: page
    objectName: "vnc-connect-screen"
    required property VncService service
    required property var device

    title: connector.name
    subtitle: (Qt.uiLanguage, VncTexts.summary(connector.address, connector.port, connector.isMac))
    back: true
    contentWidth: 560

    VncConnector {
        id: connector
        service: page.service
        device: page.device
        onMessage: (text, ms) => Messages.show(text, ms)
        onConnected: page.backToHome()
    }
    // Back from the add page: show the device as saved there.
    StackView.onActivated: if (editing) { editing = false; connector.reloadDevice() }
    property bool editing: false

    Component {
        id: addPage
        VncAddScreen {}
    }

    WarningCard {
        width: parent.width
        text: qsTr("VNC doesn't encrypt the picture or what you type. Others on the same network could watch. Use it only on networks you trust, or over a VPN.")
    }
    WaitingCard {
        objectName: "vnc-connecting"
        width: parent.width
        visible: connector.busy
        text: qsTr("Connecting…")
    }
    Column {
        width: parent.width
        spacing: 16
        visible: !connector.busy

        LabeledField {
            width: parent.width
            visible: connector.isMac
            label: qsTr("User name on the Mac")
            NivorTextField {
                id: userField
                objectName: "vnc-user"
                Accessible.name: objectName
                width: parent.width
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                text: connector.userName
                onTextEdited: connector.userName = text
                Keys.onReturnPressed: passwordField.forceActiveFocus()
                KeyNavigation.tab: passwordField
            }
        }
        LabeledField {
            width: parent.width
            label: connector.isMac ? qsTr("Password") : qsTr("VNC password")
            help: connector.isMac ? qsTr("The password of this account on that Mac, not a Nivor password")
                                  : qsTr("If that device has no password, leave this empty")
            NivorTextField {
                id: passwordField
                objectName: "vnc-password"
                Accessible.name: objectName
                width: parent.width
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData | Qt.ImhHiddenText
                text: connector.password
                onTextEdited: connector.password = text
                onAccepted: connector.connectDevice()
            }
        }
        Column {
            width: parent.width
            spacing: 6
            visible: connector.canRemember
            Item {
                objectName: "vnc-remember"
                width: parent.width
                height: Math.max(box.height, rememberText.implicitHeight)
                Accessible.role: Accessible.CheckBox
                Accessible.name: objectName
                Accessible.description: rememberText.text
                Accessible.checked: connector.remember
                Accessible.onPressAction: connector.remember = !connector.remember
                Rectangle {
                    id: box
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22; height: 22; radius: 6
                    color: connector.remember ? Theme.colors.primary : "transparent"
                    border.width: connector.remember ? 0 : 2
                    border.color: Theme.colors.outlineStrong
                    NivorText {
                        anchors.centerIn: parent
                        visible: connector.remember
                        color: Theme.colors.onAccent
                        textStyle: "labelLarge"
                        text: "\u2713"
                    }
                }
                NivorText {
                    id: rememberText
                    anchors { left: box.right; leftMargin: 12; right: parent.right; verticalCenter: parent.verticalCenter }
                    text: qsTr("Remember the password on this device")
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: connector.remember = !connector.remember
                }
            }
            HelpText {
                width: parent.width
                text: qsTr("A remembered password stays in this device's keyring and is never sent to Nivor's servers")
            }
        }
        HelpText {
            width: parent.width
            visible: !connector.canRemember
            text: qsTr("Nivor doesn't keep this password. Enter it each time you connect.")
        }
    }

    actions: [
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "vnc-cancel"
            width: parent ? parent.width : 0
            visible: connector.busy
            text: qsTr("Cancel")
            onClicked: connector.cancel()
        },
        NivorButton {
            objectName: "vnc-connect"
            width: parent ? parent.width : 0
            visible: !connector.busy
            enabled: connector.canConnect
            text: qsTr("Connect")
            onClicked: connector.connectDevice()
        },
        NivorButton {
            kind: NivorButton.Quiet
            objectName: "vnc-edit"
            width: parent ? parent.width : 0
            visible: !connector.busy
            text: qsTr("Edit this device")
            onClicked: {
                page.editing = true
                const added = page.stack.push(addPage, {service: page.service, device: connector.device})
                added.done.connect((deleted) => {
                    if (!deleted) return
                    // The device is gone: this page closes with the add page.
                    const view = page.StackView.view
                    const below = view ? view.get(page.StackView.index - 1) : null
                    page.editing = false
                    if (below) view.pop(below)
                })
            }
        }
    ]
}
