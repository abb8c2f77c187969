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
    property AccountSession accountSession
    property MyDevices myDevices
    property Unattended unattended
    property LanguageSetting languageSetting
    property AppearanceSetting appearanceSetting
    property ActiveShare activeShare
    property Remotes remotes
    property UpdatesBase updates
    property IncomingLinks incomingLinks
    // Asks for codes, links and the account's own devices.
    property RemoteAsker asker
    // Where the viewer's tools circle rests, for every session.
    property ViewerCirclePlace viewerPlace
    property VncService vnc

    readonly property bool remoteOnScreen: remotes !== null && remotes.remoteOnScreen
    // A page stands over the home: asks from own devices are declined.
    readonly property bool pageOpen: stack.depth > 1
    // The page on top, when it is a standard page.
    readonly property PageFrame currentPage: stack.currentItem instanceof PageFrame ? stack.currentItem : null

    Rectangle {
        objectName: "app-system-bar-ground"
        anchors.fill: parent
        color: app.remoteOnScreen ? Theme.viewer.ground : Theme.colors.background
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
        function onFailed(message) { Messages.show(message) }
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

    // Work on the account's devices that outlives its page tells here.
    Connections {
        target: app.myDevices
        function onMessage(text: string, ms: int) { Messages.show(text, ms) }
    }

    // The window's one message bar, above the fixed actions of the page on
    // top.
    MessageBar {
        id: bar
        z: 10
        followsMessages: true
        bottomInset: app.currentPage ? app.currentPage.actionsHeight : 0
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
