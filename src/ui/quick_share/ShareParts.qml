pragma ComponentBehavior: Bound
import QtQuick
import Nivor.Ui

// The views of a share by stage, for the page (compact false) and for the
// panel of the wide home (compact true); they follow the flow and count the
// expiry and the running time themselves.
Column {
    id: page
    objectName: "share-parts"
    spacing: 16

    required property ShareFlowBase flow
    property bool compact: false
    // The session's files while sharing; none: the file panel of the flow's
    // files and its send button.
    property Component filesView: null
    readonly property Component shownFilesView: filesView !== null ? filesView : sessionFiles

    // The status chip's content; the page shows the chip here, the panel in
    // its header.
    readonly property bool chipShown: stage !== stageStarting && stage !== stageEnded
    readonly property bool chipWaiting: stage === stageWaiting
    readonly property string chipText: stage === stageWaiting ? qsTr("Waiting for someone")
        : stage === stageDeciding ? qsTr("Someone is asking")
        : isNaN(flow.startedAt) ? qsTr("Connecting…")
        : qsTr("Sharing %1").arg(CommonTexts.formatDuration((now - flow.startedAt) / 1000))

    // ShareStage, in order.
    readonly property int stageStarting: 0
    readonly property int stageWaiting: 1
    readonly property int stageDeciding: 2
    readonly property int stageSharing: 3
    readonly property int stageEnded: 4

    readonly property int stage: flow.stage
    readonly property var requester: flow.requester
    readonly property bool hasRequester: requester !== null && requester !== undefined
    readonly property string shownName: hasRequester ? (flow.requesterStaffName !== "" ? flow.requesterStaffName : (requester.typedName || "")) : ""
    readonly property string fullName: hasRequester ? CommonTexts.joinedName([shownName, requester.deviceName || ""]) : ""
    readonly property bool staff: flow.requesterStaffName !== ""
    readonly property bool busy: flow.busy
    // Clipboard sharing is only possible with control.
    readonly property bool clipboardPossible: flow.clipboardPossible

    // Expiry: secondsLeft counts from the moment the flow reported it.
    readonly property int secondsLeft: flow.secondsLeft
    property real expiresAt: 0
    property real now: Date.now()
    readonly property bool hasExpiry: stage === stageWaiting && secondsLeft >= 0
    readonly property bool expired: hasExpiry && (secondsLeft === 0 || now >= expiresAt)
    readonly property real secondsToExpiry: Math.max(0, Math.ceil((expiresAt - now) / 1000))
    // Cleared when the view goes; late answers hold this record, not the
    // view, whose id reads as null once it is gone.
    readonly property var life: ({alive: true})

    // A new count from the flow moves the expiry; a change of stage only
    // re-arms the timer for the expiry already known.
    function takeSecondsLeft() {
        now = Date.now()
        expiresAt = secondsLeft >= 0 ? now + secondsLeft * 1000 : 0
        armExpiry()
    }
    function armExpiry() {
        expiryTimer.stop()
        now = Date.now()
        if (hasExpiry && expiresAt >= now) {
            // 50 ms after the expiry, so that the expired look shows.
            expiryTimer.interval = expiresAt - now + 50
            expiryTimer.start()
        }
    }
    function copied(message) {
        Messages.show(message)
    }

    onSecondsLeftChanged: takeSecondsLeft()
    onStageChanged: armExpiry()
    Component.onCompleted: takeSecondsLeft()
    Component.onDestruction: life.alive = false

    NameAsker {
        id: nameAsker
        host: page
    }
    Timer {
        id: expiryTimer
        onTriggered: page.now = Date.now()
    }
    // Counts the expiry and the running time every second while someone
    // can see them; they are current again as soon as the window is seen.
    WindowSight {
        id: sight
        window: page.Window.window
        onSeenChanged: if (sight.seen) page.now = Date.now()
    }
    Timer {
        running: sight.seen && (page.hasExpiry || (page.stage === page.stageSharing && !isNaN(page.flow.startedAt)))
        repeat: true
        interval: 1000
        onTriggered: page.now = Date.now()
    }
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state !== Qt.ApplicationActive || page.stage === page.stageEnded) // qmllint disable type
                return
            page.flow.checkControlSetup()
            if (typeof page.flow.checkNotifications === "function")
                page.flow.checkNotifications()
        }
    }


    StatusChip {
        objectName: "share-status"
        visible: !page.compact && page.chipShown
        text: page.chipText
        dotColor: page.chipWaiting ? Theme.colors.warning : Theme.colors.accent
        backgroundColor: page.chipWaiting ? Theme.colors.warningSoft : Theme.colors.accentSoft
    }

    WaitingCard {
        objectName: "share-starting"
        width: parent.width
        visible: page.stage === page.stageStarting
        text: qsTr("Creating the QR and code…")
    }

    // Waiting: the QR card (on the page) or the code box (in the panel),
    // the buttons, the name, the help.
    SectionCard {
        id: qrCard
        width: parent.width
        visible: page.stage === page.stageWaiting
        spacing: 12
        readonly property real qrSide: page.compact ? 120 : 200
        readonly property int align: page.compact ? Text.AlignLeft : Text.AlignHCenter

        Grid {
            width: parent.width
            columns: page.compact ? 2 : 1
            columnSpacing: 16
            rowSpacing: 12
            horizontalItemAlignment: page.compact ? Grid.AlignLeft : Grid.AlignHCenter
            verticalItemAlignment: Grid.AlignVCenter
            QrCode {
                objectName: "share-qr"
                width: qrCard.qrSide
                height: qrCard.qrSide
                text: page.flow.link
                opacity: page.expired ? 0.15 : 1
            }
            Column {
                width: page.compact ? parent.width - qrCard.qrSide - parent.columnSpacing : parent.width
                spacing: 8
                NivorText {
                    width: parent.width
                    horizontalAlignment: qrCard.align
                    textStyle: page.compact ? "bodySmall" : "bodyMedium"
                    text: page.compact ? qsTr("12-digit code") : qsTr("Or read out this 12-digit code over the phone")
                }
                NivorText {
                    objectName: "share-code-voided"
                    Accessible.name: objectName
                    width: parent.width
                    visible: page.flow.codeVoided
                    horizontalAlignment: qrCard.align
                    textStyle: "labelLarge"
                    color: Theme.colors.warningStrong
                    text: qsTr("This code no longer works.")
                }
                Item {
                    width: parent.width
                    height: Math.max(codeText.visible ? codeText.implicitHeight : 0, codeAgain.visible ? codeAgain.implicitHeight : 0,
                                     codeLoading.visible ? codeLoading.height : 0)
                    LoadingMark {
                        id: codeLoading
                        anchors.verticalCenter: parent.verticalCenter
                        x: page.compact ? 0 : (parent.width - width) / 2
                        visible: !page.flow.hasCode && !page.flow.codeFailed && !page.flow.codeVoided
                        running: visible
                        size: 32
                    }
                    NivorButton {
                        kind: NivorButton.Quiet
                        id: codeAgain
                        objectName: "share-code-again"
                        anchors.verticalCenter: parent.verticalCenter
                        x: page.compact ? -leftPadding : (parent.width - width) / 2
                        visible: !page.flow.hasCode && (page.flow.codeFailed || page.flow.codeVoided)
                        textColor: Theme.colors.accentStrong
                        text: page.flow.codeVoided ? qsTr("Get a new code") : qsTr("Get the code again")
                        onClicked: page.flow.requestCodeAgain()
                    }
                    TextEdit {
                        id: codeText
                        objectName: "share-code"
                        Accessible.name: "share-code"
                        Accessible.description: text
                        x: page.compact ? 0 : (parent.width - width) / 2
                        visible: page.flow.hasCode
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        text: CommonTexts.formatShareCode(page.flow.code)
                        font.family: Theme.font("headlineSmall").family
                        font.pixelSize: page.compact ? 24 : 30
                        font.bold: true
                        font.letterSpacing: 1
                        color: Theme.colors.text
                        opacity: page.expired ? 0.4 : 1
                        selectionColor: Theme.colors.accentSoft
                        selectedTextColor: Theme.colors.text
                    }
                }
                NivorText {
                    objectName: !page.hasExpiry ? "share-works-once" : page.expired ? "share-expired" : "share-expiry"
                    Accessible.name: objectName
                    width: parent.width
                    horizontalAlignment: qrCard.align
                    textStyle: page.expired ? "labelLarge" : "bodySmall"
                    color: page.expired ? Theme.colors.warningStrong : Theme.colors.textMuted
                    text: !page.hasExpiry ? qsTr("Works once")
                        : page.expired ? qsTr("Expired. Press Create new")
                        : qsTr("Expires in %1 · works once").arg(CommonTexts.formatDuration(page.secondsToExpiry))
                }
            }
        }
    }
    EqualHeightGrid {
        width: parent.width
        visible: page.stage === page.stageWaiting
        // Up to 2 columns on the page and 4 in the panel (never more than
        // the 3 buttons), each at least 130 wide.
        columns: Math.max(1, Math.min(page.compact ? 3 : 2, Math.floor((width + 8) / 138)))
        gap: 8
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "share-send-link"
            implicitHeight: 46
            text: qsTr("Copy link")
            enabled: !page.expired && page.flow.link !== ""
            onClicked: {
                CommonTexts.copyText(page.flow.link)
                page.copied(qsTr("Link copied"))
            }
        }
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "share-copy-code"
            implicitHeight: 46
            text: qsTr("Copy code")
            enabled: page.flow.hasCode && !page.expired
            onClicked: {
                CommonTexts.copyText(page.flow.code.replace(/\s/g, ""))
                page.copied(qsTr("Code copied"))
            }
        }
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "share-renew"
            implicitHeight: 46
            text: qsTr("Create new")
            onClicked: page.flow.renew(page.flow.name)
        }
    }
    SectionCard {
        width: parent.width
        visible: page.stage === page.stageWaiting
        spacing: 4
        HelpText { width: parent.width; text: qsTr("The person asking will see") }
        Item {
            width: parent.width
            height: Math.max(seenAs.implicitHeight, editName.visible ? editName.implicitHeight : 0)
            NivorText {
                id: seenAs
                objectName: "share-seen-as"
                Accessible.name: "share-seen-as"
                Accessible.description: text
                anchors { left: parent.left; right: editName.visible ? editName.left : parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                textStyle: "titleMedium"
                text: page.flow.name
            }
            NivorButton {
                kind: NivorButton.Quiet
                id: editName
                objectName: "share-edit-name"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                visible: !page.flow.fromAccount
                textColor: Theme.colors.accentStrong
                text: qsTr("Edit name")
                onClicked: {
                    const life = page.life
                    nameAsker.ask(qsTr("Name the person asking will see"), "", page.flow.name, function(name) {
                        if (life.alive && name !== null && name !== page.flow.name && page.stage === page.stageWaiting)
                            page.flow.renew(name)
                    })
                }
            }
        }
    }
    HelpText {
        width: parent.width
        visible: page.stage === page.stageWaiting
        text: qsTr("Nobody sees the screen yet. You will see who asks, then choose view only or control before approving")
    }

    // Deciding, in the panel: the code stays held for the person asking.
    SectionCard {
        objectName: "share-held-code"
        width: parent.width
        visible: page.compact && page.stage === page.stageDeciding && page.flow.hasCode
        Row {
            width: parent.width
            spacing: 14
            NivorText {
                id: heldCode
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.NoWrap
                textStyle: "titleLarge"
                text: CommonTexts.formatShareCode(page.flow.code)
            }
            HelpText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - heldCode.width - parent.spacing
                text: qsTr("Works once · held for the person asking")
            }
        }
    }

    // Deciding and sharing: who it is.
    RequesterRow {
        objectName: "share-requester"
        width: parent.width
        visible: (page.stage === page.stageDeciding || page.stage === page.stageSharing) && page.hasRequester
        shownName: page.shownName
        photo: page.hasRequester ? (page.requester.photo || null) : null
        staff: page.staff
        title: page.stage === page.stageDeciding ? qsTr("%1 asks to join this device").arg(page.fullName)
             : page.flow.control ? qsTr("%1 is controlling this device").arg(page.fullName)
             : qsTr("%1 is viewing this screen").arg(page.fullName)
        subtitle: {
            if (!page.hasRequester)
                return ""
            if (page.stage === page.stageDeciding)
                return (page.requester.os || "") + qsTr(" · Nivor %1").arg(page.requester.appVersion || "")
                       + (page.staff ? qsTr(" · name from their PELMO staff account") : qsTr(" · name typed by them"))
            const parts = [page.requester.os || ""]
            const path = (Qt.uiLanguage, CommonTexts.pathText(page.flow.path || ""))
            if (path !== "")
                parts.push(path)
            parts.push(qsTr("Encrypted"))
            return parts.join(" · ")
        }
    }
    WarningCard {
        objectName: "share-warning"
        width: parent.width
        visible: page.stage === page.stageDeciding
        text: page.flow.control ? qsTr("If you approve, the requester can use this device in your place. Only approve people you trust")
                                : qsTr("Don't know this person? Press Decline. Nivor will never ask for your password")
    }
    NivorText {
        objectName: "share-permission-line"
        width: parent.width
        visible: page.stage === page.stageSharing
        text: page.flow.control ? qsTr("Permission: can control") : qsTr("Permission: view only")
    }
    SectionHeading {
        width: parent.width
        visible: page.stage === page.stageDeciding
        text: qsTr("What the requester may do")
    }
    PermissionPicker {
        objectName: "share-permission"
        width: parent.width
        visible: page.stage === page.stageDeciding
        control: page.flow.control
        sideBySide: page.compact
        onChosen: (control) => page.flow.setControl(control)
    }
    ClipboardSwitchCard {
        width: parent.width
        visible: (page.stage === page.stageDeciding && page.flow.control)
                 || (page.stage === page.stageSharing && page.clipboardPossible)
        on: page.stage === page.stageSharing ? page.flow.clipboardOpen : page.flow.clipboard
        onToggled: (on) => page.flow.setClipboard(on)
    }
    WarningCard {
        objectName: "control-setup"
        width: parent.width
        visible: page.stage === page.stageDeciding && page.flow.control && page.flow.controlSetup
        text: {
            const problem = page.flow.controlProblem !== "" ? page.flow.controlProblem
                                                            : qsTr("Nivor cannot use the mouse and keyboard in this session yet.")
            const fix = page.flow.controlFix !== "" ? page.flow.controlFix + " " : ""
            return problem + " " + fix + qsTr("Or let the requester only view.")
        }
    }
    NivorButton {
        kind: NivorButton.Outlined
        objectName: "control-open-settings"
        width: parent.width
        // Only where a settings window can change it.
        visible: page.stage === page.stageDeciding && page.flow.control && page.flow.controlSetup
                 && page.flow.controlSettings === true
        text: qsTr("Open settings")
        onClicked: page.flow.openControlSettings()
    }

    // A Repeater of at most one, not a Loader: Qt 6.4's Loader refuses a
    // component bound to this file. A view hides itself while it has nothing
    // to show.
    Repeater {
        model: page.stage === page.stageSharing ? 1 : 0
        delegate: page.shownFilesView
    }

    // Only while the session's file channel is open.
    Component {
        id: sessionFiles
        Column {
            readonly property SessionFiles files: page.flow.files
            readonly property bool shown: files !== null && files.isOpen
            objectName: "share-files"
            visible: shown
            width: page.width
            spacing: 12
            FilePanel {
                width: parent.width
                files: parent.files
                onMessage: (text) => Messages.show(text)
            }
            NivorButton {
                kind: NivorButton.Outlined
                objectName: "send-files"
                width: parent.width
                enabled: parent.files !== null && parent.files.canSend
                text: qsTr("Send files")
                onClicked: parent.files.pickAndSendFiles()
            }
        }
    }
}
