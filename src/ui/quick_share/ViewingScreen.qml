pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Window
import Nivor.Ui

// The screen of one joined share: the sharer's picture, fitted or pixel for
// pixel, the control surface over it when the session allows control, the
// floating tools with their details, and the special-keys panel.
Rectangle {
    id: screen
    objectName: "viewing-screen"
    color: Theme.viewer.ground
    focus: true

    required property SessionTab tab
    required property Remotes remotes
    property bool shown: false
    property ViewerCirclePlace place: null
    signal backToHome()

    // Hovering counts as the user's activity too. Watched from the page
    // itself: a hover handler on an item over the picture would take the
    // hover from the control surface, and the remote pointer would only move
    // while a button is held.
    HoverHandler {
        onPointChanged: session.noteActivity()
    }

    readonly property alias session: session
    readonly property var sharer: tab.sharer
    readonly property string sharerName: sharer ? sharer.typedName : ""
    readonly property string sharerOs: sharer ? sharer.os : ""
    readonly property bool hasKeyboard: sharerOs === "Windows" || sharerOs === "macOS"
    readonly property bool canControl: tab.canControl
    readonly property bool picture: session.pictureWidth > 0
    readonly property bool showOriginal: session.originalSize && picture
    readonly property real pixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    property bool keyboardOpen: false
    readonly property bool filesOpen: session.files !== null && session.files.isOpen

    // Tabs when more than one is open, else displays when there are two or
    // more, else nothing.
    readonly property var switcherCount: {
        const tabs = remotes.tabs.length
        if (tabs > 1) return tabs
        const displays = tab.displays.length
        return displays >= 2 ? displays : undefined
    }

    function showMessage(text) {
        Messages.show(text)
    }
    function closeKeys() {
        keyboardOpen = false
        takeFocus()
    }
    function takeFocus() {
        if (!screen.shown)
            return
        const surface = surfaceSlot.itemAt(0)
        if (screen.canControl && surface !== null)
            surface.forceActiveFocus()
        else
            screen.forceActiveFocus()
    }
    function comeOnShow() {
        focusLater.restart()
    }
    // After the next frame, when the screen is laid out and shown; a timer
    // of the screen, so nothing runs once the screen has gone.
    Timer {
        id: focusLater
        interval: 0
        onTriggered: screen.takeFocus()
    }
    // A hidden item keeps its focus: let it go, so keys typed elsewhere
    // never reach the sharer.
    function goBehind() {
        keyboardOpen = false
        const surface = surfaceSlot.itemAt(0)
        if (surface !== null)
            surface.focus = false
        screen.focus = false
    }
    function openSwitcher() {
        const dialog = switcherDialog.createObject(screen, {remotes: screen.remotes}) as RemoteSwitcher
        if (dialog)
            dialog.open()
    }

    ViewingSession {
        id: session
        tab: screen.tab
        remotes: screen.remotes
        shown: screen.shown
        pictureArea: pictureArea
        onMessage: (text) => screen.showMessage(text)
        onAdminNotice: (text) => screen.showMessage(text)
        onBackToHome: screen.backToHome()
    }

    Component.onCompleted: {
        session.start()
        if (shown)
            comeOnShow()
    }
    onShownChanged: shown ? comeOnShow() : goBehind()

    Component {
        id: switcherDialog
        RemoteSwitcher {}
    }

    FloatingTools {
        id: tools
        objectName: "viewer-tools-layer"
        anchors.fill: parent
        place: screen.place
        insetBottom: keysPanel.visible ? keysPanel.height : 0
        status: ViewerStatus {
            peerName: screen.sharerName
            canControl: screen.canControl
            since: session.startedAt
        }
        tools: {
            let list = []
            if (screen.remotes.fullScreen)
                list.push(switcherTool)
            if (screen.canControl && screen.hasKeyboard)
                list.push(keysTool)
            if (screen.filesOpen)
                list.push(filesTool)
            if (screen.canControl && screen.hasKeyboard)
                list.push(languageTool)
            if (screen.canControl && screen.tab.ownDeviceId !== "" && session.updateOffered !== "")
                list.push(updateTool)
            if (screen.canControl && screen.sharerOs === "Windows" && !session.adminUnreachable)
                list.push(ctrlAltDelTool)
            if (screen.canControl && screen.sharerOs === "Android")
                list.push(backTool, homeTool, recentsTool)
            return list
        }
        details: detailsBlock
        onOpening: if (screen.keyboardOpen) screen.closeKeys()
        onEndRemote: session.end()

        // The picture and the layers over it.
        Item {
            id: pictureArea
            objectName: "viewer-picture-area"
            anchors { left: parent.left; right: parent.right; top: parent.top; bottom: parent.bottom }
            anchors.bottomMargin: keysPanel.visible ? keysPanel.height : 0

            Flickable {
                id: scroller
                anchors.fill: parent
                clip: true
                // Drags belong to the remote; a view-only picture scrolls
                // with the wheel.
                interactive: screen.showOriginal && !screen.canControl
                boundsBehavior: Flickable.StopAtBounds
                readonly property real ratio: session.aspectRatio > 0 ? session.aspectRatio : 0.5625
                readonly property real boxWidth: screen.showOriginal ? session.pictureWidth / screen.pixelRatio
                                                                     : Math.min(width, height * ratio)
                readonly property real boxHeight: screen.showOriginal ? session.pictureHeight / screen.pixelRatio
                                                                      : boxWidth / ratio
                contentWidth: Math.max(width, boxWidth)
                contentHeight: Math.max(height, boxHeight)
                ScrollBar.vertical: ScrollBar {
                    policy: screen.showOriginal ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    width: 12
                }
                ScrollBar.horizontal: ScrollBar {
                    policy: screen.showOriginal ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    height: 12
                }

                Item {
                    id: pictureBox
                    objectName: "viewer-picture-box"
                    x: (scroller.contentWidth - width) / 2
                    y: (scroller.contentHeight - height) / 2
                    width: scroller.boxWidth
                    height: scroller.boxHeight

                    FrameView {
                        anchors.fill: parent
                        aspectRatio: session.aspectRatio
                        sizeCallback: screen.shown && !screen.showOriginal ? ((w, h) => session.reportSize(w, h)) : null
                    }
                    // A Repeater of at most one: Qt 6.4's Loader refuses a
                    // component bound to this file.
                    Repeater {
                        id: surfaceSlot
                        model: screen.canControl ? 1 : 0
                        delegate: ControlSurface {
                            objectName: "viewer-control-surface"
                            anchors.fill: parent
                            tab: screen.tab
                        }
                    }
                }
            }
            Connections {
                target: screen
                function onShowOriginalChanged() {
                    scroller.contentX = 0
                    scroller.contentY = 0
                }
            }

            // Waiting for the first picture.
            Rectangle {
                objectName: "viewer-waiting"
                anchors.fill: parent
                visible: !screen.picture
                color: Theme.viewer.ground
                Column {
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 420)
                    spacing: 16
                    LoadingMark {
                        anchors.horizontalCenter: parent.horizontalCenter
                        kind: LoadingKind.Working
                        size: 72
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: qsTr("Waiting for the picture from the other device…")
                        font: Theme.font("bodyMedium")
                        color: Theme.viewer.textDim
                    }
                }
            }

            // The session's file cards.
            FilePanel {
                visible: screen.filesOpen
                files: session.files
                overPicture: true
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                width: Math.min(420, parent.width - 32)
                onMessage: (text) => screen.showMessage(text)
            }

            // Files dragged over the window.
            Rectangle {
                objectName: "viewer-drop-cover"
                anchors.fill: parent
                visible: session.dragging
                color: Theme.viewer.scrim
                Text {
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 420)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font: Theme.font("titleMedium")
                    color: Theme.viewer.text
                    text: qsTr("Drop to send files to %1").arg(screen.sharerName)
                }
            }

            // The sharer's screen shows what cannot be captured.
            Rectangle {
                objectName: "viewer-screen-hidden"
                visible: session.screenHidden && screen.picture
                anchors.centerIn: parent
                width: Math.min(420, parent.width - 32)
                height: hiddenRow.implicitHeight + 32
                radius: Theme.measures.cardRadius
                color: Theme.viewer.panel
                border.width: 1
                border.color: Theme.viewer.panelBorder
                Row {
                    id: hiddenRow
                    anchors.centerIn: parent
                    width: parent.width - 32
                    spacing: 12
                    Text {
                        text: "🔒"
                        textFormat: Text.PlainText
                        font.pixelSize: 22
                        color: Theme.viewer.text
                    }
                    Text {
                        width: parent.width - 34
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        font: Theme.font("bodyMedium")
                        color: Theme.viewer.textSoft
                        text: qsTr("The other device is showing its lock screen or an admin (UAC) window, which Nivor can't see. The picture stays still until someone deals with it at that device.")
                    }
                }
            }
        }

        // Every press on the page counts as the user's activity.
        Item {
            anchors.fill: parent
            z: 100
            PointHandler {
                acceptedButtons: Qt.AllButtons
                onPointChanged: session.noteActivity()
            }
        }
    }

    KeyboardPanel {
        id: keysPanel
        visible: screen.keyboardOpen && screen.canControl
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: implicitHeight
        keyboard: session.keys
        targetIsMac: screen.sharerOs === "macOS"
        offerCtrlAltDel: screen.sharerOs === "Windows" && !session.adminUnreachable
        offerNextLanguage: screen.hasKeyboard
        onHide: screen.closeKeys()
        onCtrlAltDel: if (offerCtrlAltDel) session.sendKey("ctrlAltDel")
        onNextLanguage: if (screen.hasKeyboard) session.sendKey("nextLanguage")
    }

    ViewerTool {
        id: switcherTool
        key: "viewer-switcher"
        label: qsTr("Switch devices and displays")
        glyph: "⇄"
        count: screen.switcherCount
        onUsed: screen.openSwitcher()
    }
    ViewerTool {
        id: keysTool
        key: "viewer-keyboard"
        label: qsTr("Special keys")
        glyph: "⌨"
        onUsed: {
            screen.keyboardOpen = !screen.keyboardOpen
            if (!screen.keyboardOpen)
                screen.takeFocus()
        }
    }
    ViewerTool {
        id: filesTool
        key: "files-button"
        label: qsTr("Send files")
        glyph: "⇪"
        flagged: screen.filesOpen && session.files.sending !== null && session.files.sending.stateName === "waiting"
        onUsed: session.sendFiles()
    }
    ViewerTool {
        id: languageTool
        key: "viewer-language"
        label: qsTr("Switch language")
        glyph: Qt.uiLanguage === "lo" ? "ກ/A" : "ก/A"
        onUsed: session.sendKey("nextLanguage")
    }
    ViewerTool {
        id: updateTool
        key: "viewer-update"
        label: qsTr("Update Nivor on this device")
        glyph: "↻"
        caption: qsTr("Version %1").arg(session.updateOffered)
        inBar: false
        onUsed: updateDialog.open()
    }
    ViewerTool {
        id: ctrlAltDelTool
        key: "viewer-ctrl-alt-del"
        label: "Ctrl+Alt+Del"
        glyph: "Ctrl Alt Del"
        caption: qsTr("Windows only")
        inBar: false
        onUsed: session.sendKey("ctrlAltDel")
    }
    ViewerTool {
        id: backTool
        key: "viewer-android-back"
        label: qsTr("Back")
        glyph: "◁"
        onUsed: session.sendKey("back")
    }
    ViewerTool {
        id: homeTool
        key: "viewer-android-home"
        label: qsTr("Home")
        glyph: "○"
        onUsed: session.sendKey("home")
    }
    ViewerTool {
        id: recentsTool
        key: "viewer-android-recents"
        label: qsTr("Recent apps")
        glyph: "□"
        onUsed: session.sendKey("recents")
    }

    Dialog {
        id: updateDialog
        objectName: "viewer-update-dialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, screen.width - 32)
        modal: true
        title: qsTr("Update Nivor on %1?").arg(screen.sharerName)
        background: Rectangle { radius: 18; color: Theme.colors.surfaceRaised; border.width: 1; border.color: Theme.colors.outline }
        header: Item {
            implicitHeight: headerText.implicitHeight + 24
            NivorText {
                id: headerText
                x: 20; y: 20
                width: parent.width - 40
                text: updateDialog.title
                textStyle: "titleMedium"
            }
        }
        contentItem: Item {
            implicitHeight: bodyText.implicitHeight
            NivorText {
                id: bodyText
                width: parent.width
                text: qsTr("%1 installs Nivor %2, ends this connection and opens Nivor again by itself in about a minute. To connect again you will need your password and authenticator code, as for any entry.")
                      .arg(screen.sharerName).arg(session.updateOffered)
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            NivorButton {
                objectName: "viewer-update-confirm"
                Accessible.name: text
                kind: NivorButton.Text
                text: qsTr("Update")
                onClicked: {
                    updateDialog.close()
                    session.askForUpdate()
                }
            }
            NivorButton {
                objectName: "viewer-update-cancel"
                Accessible.name: text
                kind: NivorButton.Text
                text: qsTr("Cancel")
                onClicked: updateDialog.close()
            }
        }
    }

    Component {
        id: detailsBlock
        Column {
            id: details
            spacing: 14

            readonly property var presets: [
                {width: 800, height: 600, label: "800 × 600"},
                {width: 1024, height: 768, label: "1024 × 768"},
                {width: 1280, height: 720, label: "1280 × 720 (720p)"},
                {width: 1920, height: 1080, label: "1920 × 1080 (1080p)"},
            ]
            readonly property var sizeChips: {
                const w = session.pictureWidth, h = session.pictureHeight
                let chips = []
                if (!presets.some(p => p.width === w && p.height === h))
                    chips.push({width: w, height: h, label: w + " × " + h, remote: true})
                for (const p of presets)
                    chips.push({width: p.width, height: p.height, label: p.label, remote: p.width === w && p.height === h})
                return chips
            }
            readonly property var rows: {
                let list = []
                const path = session.path
                if (path === "direct")
                    list.push({label: qsTr("Path"), value: qsTr("Direct")})
                else if (path === "quicRelay")
                    list.push({label: qsTr("Path"), value: qsTr("Through the server")})
                else if (path === "wssRelay")
                    list.push({label: qsTr("Path"), value: qsTr("Through the server (fallback mode)")})
                if (screen.picture)
                    list.push({label: qsTr("Picture size"), value: session.pictureWidth + " × " + session.pictureHeight})
                const frames = session.frames === 1 ? qsTr("1 frame") : qsTr("%1 frames").arg(session.frames)
                list.push({label: qsTr("Received"), value: frames + " · " + qsTr("%1 KB").arg(session.kilobytes)})
                list.push({label: qsTr("Encryption"), value: qsTr("End to end")})
                if (screen.canControl)
                    list.push({label: qsTr("Clipboard"), value: session.clipboardOpen ? qsTr("Shared") : qsTr("Off at the sharer")})
                return list
            }

            ViewerSegments {
                width: parent.width
                title: qsTr("Picture")
                value: session.originalSize ? "original" : "fit"
                choices: [{value: "fit", label: qsTr("Fit"), key: "viewer-fit"},
                          {value: "original", label: qsTr("Original"), key: "viewer-original"}]
                onSelect: (value) => session.chooseOriginalSize(value === "original")
            }

            Column {
                visible: screen.picture
                width: parent.width
                spacing: 6
                NivorText { width: parent.width; text: qsTr("Window size"); textStyle: "bodySmall" }
                Flow {
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: details.sizeChips
                        delegate: AbstractButton {
                            id: sizeChip
                            required property var modelData
                            objectName: "viewer-size-" + modelData.width + "x" + modelData.height
                            Accessible.name: modelData.label
                            implicitWidth: chipRow.implicitWidth + 20
                            implicitHeight: 30
                            onClicked: session.resizeTo(modelData.width, modelData.height)
                            background: Rectangle {
                                radius: 15
                                color: sizeChip.down ? Theme.colors.surfaceMuted : Theme.colors.surface
                                border.width: 1
                                border.color: sizeChip.modelData.remote ? Theme.colors.accent : Theme.colors.outline
                            }
                            contentItem: Item {
                                Row {
                                    id: chipRow
                                    anchors.centerIn: parent
                                    spacing: 5
                                    MonitorMark {
                                        objectName: "viewer-size-remote"
                                        visible: sizeChip.modelData.remote
                                        anchors.verticalCenter: parent.verticalCenter
                                        size: 12
                                        color: Theme.colors.accentStrong
                                        HoverHandler { id: remoteHover }
                                        ToolTip.visible: remoteHover.hovered
                                        ToolTip.text: qsTr("Remote screen")
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: sizeChip.modelData.label
                                        textFormat: Text.PlainText
                                        font: Theme.font("bodySmall")
                                        color: Theme.colors.text
                                    }
                                }
                            }
                        }
                    }
                    AbstractButton {
                        id: fullChip
                        objectName: "viewer-full-screen"
                        Accessible.name: fullText.text
                        implicitWidth: fullText.implicitWidth + 20
                        implicitHeight: 30
                        onClicked: screen.remotes.setFullScreen(!screen.remotes.fullScreen)
                        background: Rectangle {
                            radius: 15
                            color: screen.remotes.fullScreen ? Theme.colors.accentSoft : Theme.colors.surface
                            border.width: 1
                            border.color: screen.remotes.fullScreen ? Theme.colors.accent : Theme.colors.outline
                        }
                        contentItem: Text {
                            id: fullText
                            text: qsTr("Full screen")
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font: Theme.font("bodySmall")
                            color: Theme.colors.text
                        }
                    }
                }
            }

            ViewerInfoRows {
                width: parent.width
                rows: details.rows
            }

            NivorText {
                objectName: "viewer-admin-notice"
                visible: session.adminUnreachable
                width: parent.width
                textStyle: "bodySmall"
                color: Theme.colors.warningStrong
                text: session.adminRefuses
                      ? qsTr("The Nivor add-on is installed on the other device, but it doesn't accept this Nivor yet, which isn't code signed, so admin (UAC) windows and the lock screen cannot be controlled")
                      : qsTr("The other device does not have the Nivor add-on, so admin (UAC) windows cannot be controlled")
            }
        }
    }
}
