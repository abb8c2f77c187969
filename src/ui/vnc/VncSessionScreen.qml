import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// One open VNC session: the remote picture with the local pointer, wheel
// and keys sent to the server, the floating tools, the connection facts
// and the special keys. Lives as long as its tab is open.
Rectangle {
    id: screen
    objectName: "vnc-session-screen"
    required property VncSessionTab tab
    property Remotes remotes: tab ? tab.remotes : null
    property bool shown: remotes ? remotes.onScreen === tab : true
    // The page stack that goes back to its first page when the session ends.
    property StackView pages: null
    // The switcher tool was used.
    signal switcherRequested()

    readonly property var device: tab ? tab.device : null
    readonly property string userName: tab ? tab.userName : ""

    color: Theme.viewer.ground

    function backToHome() {
        if (pages && pages.depth > 1)
            pages.pop(null)
    }
    function closeKeyboard() {
        view.keyboardOpen = false
        surface.forceActiveFocus()
    }

    VncSessionView {
        id: view
        tab: screen.tab
        shown: screen.shown
        onGoHome: screen.backToHome()
        onMessage: (text, ms) => Messages.show(text, ms)
        onFocusWanted: Qt.callLater(() => { if (view.shown) surface.forceActiveFocus() }) // qmllint disable type
    }
    Connections {
        target: Qt.application
        function onStateChanged() { view.lifecycle(Application.state === Qt.ApplicationActive, surface.activeFocus) }
    }

    FloatingTools {
        id: tools
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: keyboardHolder.top }
        status: ViewerStatus {
            peerName: screen.device ? screen.device.name : ""
            since: view.started
        }
        tools: {
            let list = []
            if (!screen.remotes || !screen.remotes.fullScreen)
                list.push(switcherTool)
            list.push(languageTool, keysTool, infoTool)
            return list
        }
        onOpening: if (view.keyboardOpen) screen.closeKeyboard()
        onEndRemote: view.end()
        place: screen.tab ? screen.tab.circlePlace : null

        // The picture and its control surface, one box of the picture's
        // aspect ratio.
        Item {
            id: pictureArea
            anchors.fill: parent
            Item {
                id: pictureBox
                objectName: "vnc-picture"
                anchors.centerIn: parent
                width: Math.min(parent.width, parent.height * view.aspectRatio)
                height: width / view.aspectRatio
                FrameView {
                    anchors.fill: parent
                    aspectRatio: view.aspectRatio
                }
                Item {
                    id: surface
                    objectName: "vnc-surface"
                    anchors.fill: parent
                    focus: true
                    Accessible.name: "vnc screen"
                    onActiveFocusChanged: view.focusChanged(activeFocus)
                    Component.onDestruction: view.surfaceGone()
                    Keys.onPressed: (event) => {
                        view.key(event.nativeScanCode, event.key, event.text, true)
                        event.accepted = true
                    }
                    Keys.onReleased: (event) => {
                        if (!event.isAutoRepeat)
                            view.key(event.nativeScanCode, event.key, event.text, false)
                        event.accepted = true
                    }
                    MouseArea {
                        id: pointerArea
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.LeftButton | Qt.MiddleButton | Qt.RightButton
                        cursorShape: Qt.BlankCursor
                        function send(mouse) {
                            const touch = mouse.source !== undefined && mouse.source !== Qt.MouseEventNotSynthesized
                            view.pointer(mouse.buttons, touch, mouse.x, mouse.y, width, height)
                        }
                        onPressed: (mouse) => { surface.forceActiveFocus(); send(mouse) }
                        onReleased: (mouse) => send(mouse)
                        onPositionChanged: (mouse) => send(mouse)
                        onCanceled: view.pointer(0, false, mouseX, mouseY, width, height)
                        onWheel: (wheel) => view.wheel(wheel.pixelDelta.y, wheel.angleDelta.y)
                    }
                }
            }
        }
        // Until the first picture.
        Rectangle {
            objectName: "vnc-waiting-for-picture"
            anchors.fill: parent
            visible: view.waiting
            color: Theme.viewer.ground
            Column {
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 16
                LoadingMark {
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: LoadingKind.Working
                    size: 72
                }
                NivorText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.viewer.text
                    text: qsTr("Waiting for the picture from the other device…")
                }
            }
        }
        // The connection facts.
        Rectangle {
            objectName: "vnc-info"
            visible: view.infoOpen
            // Beside the edge away from the tools' circle, so neither hides the other.
            anchors { top: parent.top; margins: 12 }
            x: tools.onRight ? 12 : parent.width - width - 12
            width: Math.min(300, parent.width - 24)
            height: infoColumn.implicitHeight + 32
            radius: Theme.measures.cardRadius
            color: Theme.colors.surfaceRaised
            border.width: 1; border.color: Theme.colors.outline
            Column {
                id: infoColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 12
                NivorText {
                    width: parent.width
                    textStyle: "titleMedium"
                    elide: Text.ElideRight
                    text: screen.device ? screen.device.name : ""
                }
                ViewerInfoRows {
                    width: parent.width
                    rows: {
                        const d = screen.device
                        let list = [{label: qsTr("Device"), value: view.remoteName},
                                    {label: qsTr("Path"), value: qsTr("Direct VNC")},
                                    {label: qsTr("Address"), value: d ? d.address + (d.port !== 5900 ? ":" + d.port : "") : ""}]
                        if (screen.userName !== "")
                            list.push({label: qsTr("Signed in"), value: qsTr("Account %1").arg(screen.userName)})
                        if (view.screenWidth > 0)
                            list.push({label: qsTr("Screen size"), value: view.screenWidth + " × " + view.screenHeight})
                        list.push({label: qsTr("New pictures"), value: qsTr("%1 per second").arg(view.rate)})
                        return list
                    }
                }
                WarningCard {
                    width: parent.width
                    text: qsTr("Not encrypted, unlike Nivor sessions, which are end-to-end encrypted")
                }
            }
        }
    }

    Item {
        id: keyboardHolder
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: view.keyboardOpen ? keyboardPanel.implicitHeight : 0
        visible: view.keyboardOpen
        Keys.onPressed: (event) => { view.key(event.nativeScanCode, event.key, event.text, true); event.accepted = true }
        Keys.onReleased: (event) => {
            if (!event.isAutoRepeat)
                view.key(event.nativeScanCode, event.key, event.text, false)
            event.accepted = true
        }
        KeyboardPanel {
            id: keyboardPanel
            anchors.fill: parent
            keyboard: view.keys
            targetIsMac: screen.device ? screen.device.isMac : false
            offerNextLanguage: true
            onHide: screen.closeKeyboard()
            onNextLanguage: view.nextLanguage()
        }
    }

    ViewerTool {
        id: switcherTool
        key: "viewer-switcher"
        label: qsTr("Switch devices and displays")
        glyph: "\u29C9"
        count: screen.remotes && screen.remotes.tabs.length >= 2 ? screen.remotes.tabs.length : undefined
        onUsed: screen.switcherRequested()
    }
    ViewerTool {
        id: languageTool
        key: "vnc-language"
        label: qsTr("Switch language")
        glyph: (Qt.uiLanguage === "lo" ? "\u0E81" : "\u0E01") + "/A"
        onUsed: view.nextLanguage()
    }
    ViewerTool {
        id: keysTool
        key: "vnc-special-keys"
        label: qsTr("Special keys")
        glyph: "\u2328"
        onUsed: {
            view.keyboardOpen = !view.keyboardOpen
            if (!view.keyboardOpen)
                surface.forceActiveFocus()
        }
    }
    ViewerTool {
        id: infoTool
        key: "vnc-info-button"
        label: qsTr("Connection info")
        glyph: "i"
        onUsed: view.infoOpen = !view.infoOpen
    }
}
