pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nivor.Ui

// The account's entries without approval: "Not me" and delete on each,
// "Delete all history" below. Deleting needs an authenticator code.
Column {
    id: history
    objectName: "entry-history"
    property AccountSession session
    property MyDevices myDevices
    readonly property alias model: entries
    spacing: 12

    function notMe(entry) {
        const dialog = notMeDialog.createObject(history, {from: entry.from, to: entry.to})
        dialog.answered.connect(function(yes) {
            dialog.destroy()
            if (yes)
                entries.disown(entry.id)
        })
        dialog.open()
    }
    function deleteEntries(ids) {
        const dialog = deleteDialog.createObject(history, {ids: ids}) as T.Dialog
        dialog.open()
    }

    EntryHistoryModel {
        id: entries
        session: history.session
        myDevices: history.myDevices
    }
    Component.onCompleted: entries.reload()

    Component {
        id: notMeDialog
        DisownEntryDialog {}
    }
    Component {
        id: deleteDialog
        Dialog {
            id: dialog
            property var ids: []
            objectName: "entry-delete-dialog"
            parent: T.Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(440, parent ? parent.width - 40 : 440)
            modal: true
            padding: 20
            closePolicy: entries.busy ? T.Popup.NoAutoClose : T.Popup.CloseOnEscape
            title: dialog.ids.length === 0 ? qsTr("Delete all history?") : qsTr("Delete this entry?")
            onClosed: destroy()
            Connections {
                target: entries
                function onDeleted() { dialog.close() }
                function onDeleteRefused() { code.text = "" }
            }
            background: Rectangle { radius: 20; color: Theme.colors.surface; border.color: Theme.colors.hairline }
            header: NivorText { padding: 20; bottomPadding: 0; wrapMode: Text.Wrap; textStyle: "titleLarge"; text: dialog.title }
            contentItem: Flickable {
                implicitHeight: Math.min(content.implicitHeight, 360)
                contentHeight: content.implicitHeight
                clip: true
                Column {
                    id: content
                    width: parent.width
                    spacing: 12
                    NivorText {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: qsTr("Enter the 6-digit code from your authenticator app. The account's owner gets an email whenever history is deleted. Entries of the last 24 hours, and sessions still open, stay.")
                    }
                    CodeBoxes {
                        id: code
                        objectName: "entry-delete-code"
                        width: parent.width
                        autofocus: true
                        enabled: !entries.busy
                        onSubmitted: function(text) { entries.deleteEntries(text, dialog.ids) }
                    }
                    NivorText {
                        objectName: "entry-delete-error"
                        width: parent.width
                        visible: entries.deleteError !== ""
                        wrapMode: Text.Wrap
                        color: Theme.colors.dangerText
                        text: entries.deleteError
                    }
                }
            }
            footer: Flow {
                padding: 20
                topPadding: 0
                spacing: 8
                layoutDirection: Qt.RightToLeft
                NivorButton {
                    objectName: "entry-delete-confirm"
                    Accessible.name: text
                    kind: NivorButton.Danger
                    enabled: !entries.busy && code.text.length === 6
                    text: qsTr("Delete")
                    onClicked: entries.deleteEntries(code.text, dialog.ids)
                }
                NivorButton {
                    objectName: "entry-delete-cancel"
                    Accessible.name: text
                    kind: NivorButton.Text
                    enabled: !entries.busy
                    text: qsTr("Cancel")
                    onClicked: dialog.close()
                }
            }
        }
    }

    LoadingMark {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: entries.state === "loading"
    }
    WarningCard {
        objectName: "entry-history-failed"
        width: parent.width
        visible: entries.state === "failed"
        text: entries.failure
    }
    NivorButton {
        kind: NivorButton.Quiet
        visible: entries.state === "failed"
        text: qsTr("Try again")
        onClicked: entries.reload()
    }
    SectionCard {
        objectName: "entry-history-empty"
        width: parent.width
        visible: entries.state === "ready" && entries.entries.length === 0
        HelpText { width: parent.width; text: qsTr("No entries without approval yet") }
    }
    SectionCard {
        width: parent.width
        visible: entries.state === "ready" && entries.entries.length > 0
        spacing: 0
        Repeater {
            model: entries.entries
            delegate: Column {
                id: row
                required property var modelData
                required property int index
                width: parent.width
                Rectangle { width: parent.width; height: row.index > 0 ? 1 : 0; color: Theme.colors.hairline }
                Row {
                    objectName: "entry-" + row.modelData.id
                    width: parent.width
                    spacing: 12
                    topPadding: 10
                    bottomPadding: 10
                    AccountIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.modelData.entered ? "enter" : "barred"
                        color: row.modelData.entered ? Theme.colors.accentStrong : Theme.colors.warningStrong
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 22 - 44 - (notMe.visible ? notMe.width + 12 : 0) - 24
                        NivorText {
                            objectName: "entry-title-" + row.modelData.id
                            Accessible.name: objectName
                            Accessible.description: text
                            width: parent.width
                            textStyle: "titleMedium"
                            wrapMode: Text.Wrap
                            text: row.modelData.title
                        }
                        NivorText {
                            objectName: "entry-line-" + row.modelData.id
                            Accessible.name: objectName
                            Accessible.description: text
                            width: parent.width
                            textStyle: "bodySmall"
                            color: Theme.colors.textMuted
                            wrapMode: Text.Wrap
                            text: row.modelData.line
                        }
                        NivorText {
                            objectName: "entry-not-me-said"
                            visible: row.modelData.notMe
                            textStyle: "bodySmall"
                            color: Theme.colors.dangerText
                            text: qsTr("Marked as not me")
                        }
                    }
                    NivorButton {
                        kind: NivorButton.Quiet
                        id: notMe
                        objectName: "entry-not-me-" + row.modelData.id
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !row.modelData.notMe
                        textColor: Theme.colors.dangerText
                        text: qsTr("Not me")
                        onClicked: history.notMe(row.modelData)
                    }
                    ToolButton {
                        id: deleteButton
                        objectName: "entry-delete-" + row.modelData.id
                        Accessible.name: objectName
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44; height: 44
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("Delete")
                        background: Rectangle { radius: Theme.measures.smallRadius; color: deleteButton.hovered ? Theme.colors.surfaceMuted : "transparent" }
                        contentItem: Item { AccountIcon { anchors.centerIn: parent; name: "bin"; size: 20 } }
                        onClicked: history.deleteEntries([row.modelData.id])
                    }
                }
            }
        }
    }
    NivorButton {
        kind: NivorButton.Quiet
        objectName: "entry-delete-all"
        visible: entries.state === "ready" && entries.entries.length > 0
        textColor: Theme.colors.dangerText
        text: qsTr("Delete all history")
        onClicked: history.deleteEntries([])
    }
}
