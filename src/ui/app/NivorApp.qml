import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The root view: the ground behind every page (black while a remote session
// is on screen), the page stack over the workspace and the home screen in
// it. Rebuilt texts follow the language setting; colours follow the theme.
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
    // Asks for codes, links and the account's own devices.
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

    // The pages over the workspace.
    StackView {
        id: stack
        objectName: "app-pages"
        anchors.fill: parent
        initialItem: workspace
    }

    Component {
        id: requestPage
        RemoteRequestPage {}
    }

    Connections {
        target: app.asker
        ignoreUnknownSignals: true
        function onRequestReady(request) {
            stack.push(requestPage, {request: request})
        }
        function onFailed(message) {
            bar.hide()
            bar.show(message)
        }
        function onSignInWanted() { home.signIn(null) }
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

    MessageBar {
        id: bar
        z: 10
    }

    RemoteWorkspace {
        id: workspace
        remotes: app.remotes
        place: app.viewerPlace
        pages: stack
        onBackToHome: stack.pop(null)

        HomeScreen {
            id: home
            anchors.fill: parent
            appVersion: app.appVersion
            accountSession: app.accountSession
            myDevices: app.myDevices
            unattended: app.unattended
            languageSetting: app.languageSetting
            appearanceSetting: app.appearanceSetting
            activeShare: app.activeShare
            remotes: app.remotes
            updates: app.updates
            incomingLinks: app.incomingLinks
            asker: app.asker
            vnc: app.vnc
            pages: stack
        }
    }
}
