import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The root view: the ground behind every page (black while a remote session
// is on screen) and the home. Rebuilt texts follow the language setting;
// colours follow the theme.
Item {
    id: app
    objectName: "nivor-app"
    anchors.fill: parent

    property string appVersion
    property QtObject accountSession
    property QtObject myDevices
    property QtObject unattended
    property LanguageSetting languageSetting
    property AppearanceSetting appearanceSetting
    property QtObject activeShare
    property QtObject remotes
    property QtObject updates
    property QtObject incomingLinks
    // Starts joins with a code or a link.
    property QtObject joiner
    // Asks the account's own devices (and codes and links once signed in).
    property QtObject asker
    // Where the viewer's tools circle rests, for every session.
    property ViewerCirclePlace viewerPlace
    property VncService vnc

    readonly property bool remoteOnScreen: remotes !== null && remotes.remoteOnScreen
    // A page stands over the home: asks from own devices are declined.
    readonly property bool pageOpen: stack.depth > 1

    Rectangle {
        objectName: "app-system-bar-ground"
        anchors.fill: parent
        color: app.remoteOnScreen ? "black" : Theme.colors.background
    }

    // The pages over the workspace; the home stands in for the home screen
    // until it is built.
    StackView {
        id: stack
        objectName: "app-pages"
        anchors.fill: parent
        initialItem: workspace
    }

    Component {
        id: sharePage
        SharePage {}
    }
    Component {
        id: vncListPage
        VncListScreen {}
    }

    Component {
        id: requestPage
        RemoteRequestPage {}
    }

    Component {
        id: signInPage
        SignInScreen {}
    }

    Component {
        id: accountPage
        // Own devices are asked through the app's asker.
        AccountScreen { asker: app.asker }
    }

    Connections {
        target: app.joiner
        ignoreUnknownSignals: true
        function onRequestReady(request) {
            joinField.text = ""
            stack.push(requestPage, {request: request, messageBar: bar})
        }
        function onFailed(message) { bar.show(message) }
    }

    Connections {
        target: app.asker
        ignoreUnknownSignals: true
        function onRequestReady(request) {
            stack.push(requestPage, {request: request, messageBar: bar})
        }
        function onFailed(message) { bar.show(message) }
        function onSecretWanted(prompt) {
            const dialog = entryDialog.createObject(app, {
                deviceName: prompt.deviceName,
                message: prompt.message,
                secret: prompt.secret
            })
            if (!dialog) {
                prompt.dismiss()
                return
            }
            prompt.closeWanted.connect(dialog.close)
            dialog.finished.connect(function(choice) {
                if (choice === null)
                    prompt.dismiss()
                else if (choice.kind === "approval")
                    prompt.askForApproval()
                else
                    prompt.enter(choice.password, choice.code)
                dialog.destroy()
            })
            dialog.open()
        }
        function onNameWanted(prompt) {
            nameAsker.ask(prompt.title, prompt.help, prompt.initial,
                          function(name) { prompt.answer(name) })
        }
    }

    Component {
        id: entryDialog
        UnattendedEntryDialog {}
    }

    NameAsker {
        id: nameAsker
        host: app
    }

    Connections {
        target: app.activeShare
        ignoreUnknownSignals: true
        function onNotice(kind, failure, text) {
            if (kind === ShareNotice.ShareFailed)
                bar.show(CommonTexts.failureTextNamed(failure))
            else if (kind === ShareNotice.ShareText)
                bar.show(text)
        }
    }

    MessageBar {
        id: bar
        z: 10
    }

    RemoteWorkspace {
        id: workspace
        remotes: app.remotes
        place: app.viewerPlace
        messageBar: bar
        pages: stack
        onBackToHome: stack.pop(null)

        Item {
            id: home
            objectName: "home"
            anchors.fill: parent

            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                spacing: 12

                // Holds its own space below it, and none while hidden.
                UpdateBanner {
                    width: parent.width
                    updates: app.updates
                }
                NivorLogo {
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                NivorText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    textStyle: "headlineSmall"
                    text: "Nivor"
                }
                NivorText {
                    objectName: "home-welcome"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textStyle: "bodyMedium"
                    text: qsTr("Share this screen, or join another one with its code or link")
                }
                NivorButton {
                    objectName: "home-share-start"
                    Accessible.name: objectName
                    width: parent.width
                    kind: "filled"
                    enabled: app.activeShare !== null
                    text: qsTr("Share this screen")
                    onClicked: {
                        let flow = app.activeShare.flow
                        if (flow === null || flow.stage === ShareStage.Ended) {
                            flow = app.activeShare.newShare()
                            flow.start(app.activeShare.suggestedName())
                        }
                        stack.push(sharePage, {flow: flow})
                    }
                }
                NivorButton {
                    objectName: "home-vnc"
                    Accessible.name: objectName
                    width: parent.width
                    kind: "outlined"
                    visible: app.vnc !== null
                    text: qsTr("VNC devices")
                    onClicked: stack.push(vncListPage, {service: app.vnc})
                }
                // Warns while this screen cannot be captured.
                Loader {
                    width: parent.width
                    active: app.activeShare !== null && app.activeShare.permissions !== undefined
                    sourceComponent: PermissionNotice {
                        width: parent ? parent.width : 0
                        facade: app.activeShare.permissions
                        messageBar: bar
                    }
                }
                // Joining with a code or a link.
                Row {
                    width: parent.width
                    spacing: 8
                    NivorTextField {
                        id: joinField
                        objectName: "home-join-target"
                        width: parent.width - joinButton.width - parent.spacing
                        placeholderText: qsTr("Code or link")
                        inputMethodHints: Qt.ImhNoPredictiveText
                        onAccepted: joinButton.clicked()
                    }
                    NivorButton {
                        id: joinButton
                        objectName: "home-join"
                        Accessible.name: objectName
                        anchors.verticalCenter: parent.verticalCenter
                        kind: "outlined"
                        enabled: app.joiner !== null && !app.joiner.busy && joinField.text.trim() !== ""
                        text: qsTr("Join")
                        onClicked: if (enabled) app.joiner.join(joinField.text)
                    }
                }
                // The way to the account screens until the home screen comes.
                NivorButton {
                    objectName: "home-account"
                    Accessible.name: objectName
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: "text"
                    visible: app.accountSession !== null
                    text: app.accountSession !== null && app.accountSession.signedIn ? qsTr("Account") : qsTr("Sign in")
                    onClicked: {
                        if (app.accountSession.signedIn) {
                            stack.push(accountPage, {session: app.accountSession, myDevices: app.myDevices,
                                                     unattended: app.unattended, messageBar: bar})
                        } else {
                            stack.push(signInPage, {session: app.accountSession, messageBar: bar})
                        }
                    }
                }
                NivorText {
                    objectName: "home-version"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    textStyle: "bodySmall"
                    text: qsTr("Version %1").arg(app.appVersion)
                }
            }
        }
    }
}
