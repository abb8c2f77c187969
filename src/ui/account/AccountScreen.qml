pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nivor.Ui

// The signed-in account: profile, own devices, entry without approval and
// entry history. Wide (720 and more): the section list on the left, the
// chosen section on the right; narrow: the list only, each section pushed
// as a page of its own. The layout and the section bodies are made by
// one-item Repeaters, not Loaders: Qt 6.4's Loader refuses a component bound
// to this file.
Rectangle {
    id: page
    objectName: "account-screen"
    property AccountSession session
    property MyDevices myDevices
    property Unattended unattended
    // Starts asks of own devices: askOwn(device, askApproval); none hides
    // the ask buttons.
    property RemoteAskerBase asker: null
    // The section to open with ("" for none).
    property string section: ""
    property T.StackView stack: StackView.view
    readonly property alias model: account

    readonly property bool wide: width >= 720
    property string selected: section !== "" ? section : "profile"
    readonly property var sections: ["profile", "devices", "unattended", "history"]

    color: Theme.colors.background

    function title(s) {
        switch (s) {
        case "profile": return qsTr("Profile")
        case "devices": return qsTr("My devices")
        case "unattended": return qsTr("Enter without approval")
        default: return qsTr("Entry history")
        }
    }
    function help(s) {
        if (s === "devices")
            return qsTr("Devices signed in to this account. With Nivor open, ask them straight away, with no QR or 12-digit code")
        if (s === "history")
            return qsTr("Entries without approval into this account's devices, for 90 days")
        return ""
    }
    function detail(s) {
        switch (s) {
        case "profile": return account.shownName
        case "devices": return account.devicesDetail
        case "unattended": return account.unattendedDetail
        default: return ""
        }
    }
    function leave() {
        if (stack && stack.depth > 1) {
            // Pages pushed over this one go with it.
            stack.pop(page, StackView.Immediate)
            stack.pop()
        }
    }
    function open(s) {
        if (stack)
            stack.push(sectionPage, {section: s})
    }
    function bodyOf(s) {
        switch (s) {
        case "profile": return profileBody
        case "devices": return devicesBody
        case "unattended": return unattendedBody
        default: return historyBody
        }
    }
    function confirmDelete() {
        const dialog = deleteDialog.createObject(page)
        dialog.answered.connect(function(yes) {
            dialog.destroy()
            if (yes)
                account.deleteAccount()
        })
        dialog.open()
    }
    function editName() {
        names.ask(qsTr("Your name"), qsTr("The other side sees this name with your device's name."), account.displayName,
                  function(name) { if (name !== null) account.setDisplayName(name) })
    }

    AccountModel {
        id: account
        session: page.session
        myDevices: page.myDevices
        unattended: page.unattended
        onMessage: (text, ms) => Messages.show(text, ms)
        onClosing: page.leave()
    }
    NameAsker {
        id: names
        host: page
    }
    Component.onCompleted: {
        account.loadInfo()
        if (section !== "" && !wide)
            Qt.callLater(function() { if (!page.wide) page.open(page.section) }) // qmllint disable type
    }

    Component {
        id: deleteDialog
        AccountDialog {
            title: qsTr("Delete account?")
            text: qsTr("Your account and all its ways to sign in will be deleted and can't be recovered. You can still share your screen without an account.")
            confirmText: qsTr("Delete account")
            confirmKey: "account-delete-confirm"
        }
    }

    // The list of sections; `marks` marks the selected row, `chevrons` adds
    // a chevron to every row.
    component SectionList: SectionCard {
        id: list
        property bool marks
        padding: 6
        spacing: 0
        Repeater {
            model: page.sections
            delegate: ItemDelegate {
                id: row
                required property string modelData
                readonly property bool chosen: list.marks && page.selected === modelData
                objectName: "account-section-" + modelData
                Accessible.name: objectName
                width: parent.width
                height: Math.max(60, rowContent.implicitHeight + 16)
                onClicked: {
                    if (page.wide)
                        page.selected = modelData
                    else
                        page.open(modelData)
                }
                background: Rectangle {
                    radius: 12
                    color: row.chosen ? Theme.colors.accentSoft : row.hovered ? Theme.colors.surfaceMuted : "transparent"
                }
                contentItem: Item {
                    implicitHeight: rowContent.implicitHeight
                    Row {
                        id: rowContent
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        spacing: 12
                        Item {
                            width: 36
                            height: 36
                            anchors.verticalCenter: parent.verticalCenter
                            NameBadge {
                                visible: row.modelData === "profile"
                                size: 36
                                accent: true
                                name: account.shownName
                                photo: account.hasPhoto ? account.photo : null
                            }
                            AccountIcon {
                                visible: row.modelData !== "profile"
                                anchors.centerIn: parent
                                name: row.modelData === "devices" ? "devices" : row.modelData === "unattended" ? "lock" : "history"
                                color: row.chosen ? Theme.colors.accentStrong : Theme.colors.textSecondary
                            }
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 48 - (list.marks ? 0 : 34)
                            NivorText {
                                width: parent.width
                                textStyle: "titleMedium"
                                elide: Text.ElideRight
                                text: page.title(row.modelData)
                            }
                            NivorText {
                                objectName: "account-section-detail-" + row.modelData
                                width: parent.width
                                visible: text !== ""
                                textStyle: "bodySmall"
                                color: Theme.colors.textMuted
                                elide: Text.ElideRight
                                text: page.detail(row.modelData)
                            }
                        }
                        AccountIcon {
                            visible: !list.marks
                            anchors.verticalCenter: parent.verticalCenter
                            name: "chevron"
                            size: 18
                            color: Theme.colors.textMuted
                        }
                    }
                }
            }
        }
    }

    component Actions: Column {
        spacing: 10
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "account-sign-out"
            Accessible.name: objectName
            width: parent.width
            enabled: !account.busy
            text: qsTr("Sign out")
            onClicked: account.signOut()
        }
        NivorButton {
            kind: NivorButton.Quiet
            objectName: "account-delete"
            Accessible.name: objectName
            width: parent.width
            enabled: !account.busy
            textColor: Theme.colors.dangerText
            text: qsTr("Delete account")
            onClicked: page.confirmDelete()
        }
    }

    Repeater {
        model: 1
        delegate: page.wide ? wideLayout : narrowLayout
    }

    Component {
        id: narrowLayout
        PageFrame {
            anchors.fill: parent
            title: qsTr("Account")
            back: true
            stack: page.stack
            SectionList {
                width: parent.width
                marks: false
            }
            actions: [
                Actions { width: parent ? parent.width : 0 }
            ]
        }
    }

    Component {
        id: wideLayout
        Item {
            id: wideRoot
            anchors.fill: parent
            readonly property real contentWidth: Math.min(width - 56, 1040)
            PageHeader {
                id: header
                x: (wideRoot.width - wideRoot.contentWidth) / 2
                y: 20
                width: wideRoot.contentWidth
                title: qsTr("Account")
                back: page.stack !== null && page.stack !== undefined && page.stack.depth > 1
                onBackClicked: page.stack.pop()
            }
            Flickable {
                id: left
                x: header.x
                anchors { top: header.bottom; topMargin: 16; bottom: parent.bottom }
                width: 280
                contentHeight: leftColumn.implicitHeight + 20
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: leftColumn
                    width: parent.width
                    spacing: 24
                    SectionList {
                        width: parent.width
                        marks: true
                    }
                    Actions { width: parent.width }
                }
            }
            Flickable {
                id: right
                anchors { top: header.bottom; topMargin: 16; bottom: parent.bottom; left: left.right; leftMargin: 28 }
                width: wideRoot.contentWidth - 280 - 28
                contentHeight: rightColumn.implicitHeight + 20
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Connections {
                    target: page
                    function onSelectedChanged() { right.contentY = 0 }
                }
                Column {
                    id: rightColumn
                    width: parent.width
                    spacing: 12
                    NivorText {
                        objectName: "account-section-title"
                        width: parent.width
                        textStyle: "headlineSmall"
                        text: page.title(page.selected)
                    }
                    HelpText {
                        width: parent.width
                        visible: text !== ""
                        text: page.help(page.selected)
                    }
                    Repeater {
                        model: 1
                        delegate: page.bodyOf(page.selected)
                    }
                }
            }
        }
    }

    Component {
        id: sectionPage
        PageFrame {
            id: sectionFrame
            property string section
            objectName: "account-page-" + section
            title: page.title(section)
            subtitle: page.help(section)
            back: true
            contentWidth: section === "devices" ? 960 : 560
            Repeater {
                model: 1
                delegate: page.bodyOf(sectionFrame.section)
            }
        }
    }

    Component {
        id: profileBody
        Column {
            width: parent ? parent.width : 0
            spacing: 16
            LoadingMark {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: account.infoState === "loading"
            }
            WarningCard {
                objectName: "account-info-failed"
                width: parent.width
                visible: account.infoState === "failed"
                text: account.infoError
            }
            NivorButton {
                kind: NivorButton.Quiet
                objectName: "account-info-again"
                visible: account.infoState === "failed"
                text: qsTr("Try again")
                onClicked: account.loadInfo()
            }
            SectionCard {
                width: parent.width
                visible: account.infoState === "ready"
                Row {
                    width: parent.width
                    spacing: 14
                    NameBadge {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 56
                        accent: true
                        name: account.shownName
                        photo: account.hasPhoto ? account.photo : null
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 56 - 44 - 28
                        spacing: 4
                        NivorText {
                            objectName: "account-name"
                            width: parent.width
                            textStyle: "titleLarge"
                            elide: Text.ElideRight
                            text: account.shownName
                        }
                        StaffPill { visible: account.isStaff }
                    }
                    ToolButton {
                        id: editNameButton
                        objectName: "account-edit-name"
                        Accessible.name: objectName
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44; height: 44
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("Your name")
                        background: Rectangle { radius: Theme.measures.smallRadius; color: editNameButton.hovered ? Theme.colors.surfaceMuted : "transparent" }
                        contentItem: Item { AccountIcon { anchors.centerIn: parent; name: "edit"; size: 20 } }
                        onClicked: page.editName()
                    }
                }
            }
            SectionCard {
                width: parent.width
                visible: account.infoState === "ready"
                spacing: 12
                Item {
                    id: pickRow
                    objectName: "account-pick-photo"
                    Accessible.role: Accessible.Button
                    Accessible.name: objectName
                    signal clicked()
                    onClicked: account.pickPhoto()
                    width: parent.width
                    implicitHeight: pickLine.implicitHeight
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: pickRow.clicked()
                    }
                    Row {
                        id: pickLine
                        width: parent.width
                        spacing: 12
                        AccountIcon { anchors.verticalCenter: parent.verticalCenter; name: "camera" }
                        Column {
                            width: parent.width - 34 - (removePhoto.visible ? removePhoto.width + 12 : 0)
                            NivorText {
                                width: parent.width
                                textStyle: "titleMedium"
                                wrapMode: Text.Wrap
                                text: account.hasPhoto ? qsTr("Change profile photo") : qsTr("Add a profile photo")
                            }
                            NivorText {
                                width: parent.width
                                textStyle: "bodySmall"
                                color: Theme.colors.textMuted
                                wrapMode: Text.Wrap
                                text: qsTr("Shown when you ask to remote a device or share your screen.")
                            }
                        }
                        NivorButton {
                            id: removePhoto
                            objectName: "account-remove-photo"
                            Accessible.name: text
                            anchors.verticalCenter: parent.verticalCenter
                            kind: NivorButton.Text
                            visible: account.hasPhoto
                            text: qsTr("Remove")
                            onClicked: account.removePhoto()
                        }
                    }
                }
                Rectangle { width: parent.width; height: 1; color: Theme.colors.hairline }
                Row {
                    width: parent.width
                    spacing: 12
                    Column {
                        width: parent.width - showSwitch.width - 12
                        anchors.verticalCenter: parent.verticalCenter
                        NivorText {
                            width: parent.width
                            textStyle: "titleMedium"
                            wrapMode: Text.Wrap
                            text: qsTr("Show my photo to others")
                        }
                        NivorText {
                            width: parent.width
                            textStyle: "bodySmall"
                            color: Theme.colors.textMuted
                            wrapMode: Text.Wrap
                            text: qsTr("When off, the other side sees only your first letter.")
                        }
                    }
                    AccountSwitch {
                        id: showSwitch
                        objectName: "account-show-photo"
                        anchors.verticalCenter: parent.verticalCenter
                        checked: account.showPhoto
                        onFlipped: function(on) { account.setShowPhoto(on) }
                    }
                }
            }
            SectionHeading {
                width: parent.width
                visible: account.infoState === "ready"
                text: qsTr("Ways to sign in")
            }
            SectionCard {
                objectName: "account-ways-in"
                width: parent.width
                visible: account.infoState === "ready"
                Repeater {
                    model: page.model.waysIn
                    delegate: Column {
                        id: way
                        required property var modelData
                        width: parent.width
                        NivorText { width: parent.width; textStyle: "titleMedium"; text: way.modelData.title }
                        NivorText {
                            width: parent.width
                            visible: way.modelData.label !== ""
                            textStyle: "bodySmall"
                            color: Theme.colors.textMuted
                            elide: Text.ElideRight
                            text: way.modelData.label
                        }
                    }
                }
            }
        }
    }
    Component {
        id: devicesBody
        MyDevicesList {
            width: parent ? parent.width : 0
            myDevices: page.myDevices
            asker: page.asker
        }
    }
    Component {
        id: unattendedBody
        UnattendedSection {
            width: parent ? parent.width : 0
            unattended: page.unattended
        }
    }
    Component {
        id: historyBody
        EntryHistorySection {
            width: parent ? parent.width : 0
            session: page.session
            myDevices: page.myDevices
        }
    }
}
