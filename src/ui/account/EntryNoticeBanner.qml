import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The latest entry without approval into one of the account's devices, on
// the home: "Not me" (after a question) and the way to the history.
Item {
    id: banner
    property QtObject myDevices
    property MessageBar messageBar
    signal openHistory()

    readonly property alias model: notice
    visible: notice.shown
    implicitHeight: notice.shown ? box.implicitHeight : 0

    function say(text) {
        if (!messageBar)
            return
        messageBar.hide()
        messageBar.show(text)
    }
    function notMe() {
        const dialog = notMeDialog.createObject(banner, {
            text: qsTr("Nivor will sign %1 out, end any session it has open, and stop %2 letting devices in without approval. Then set a new password on %2 before turning it on again.").arg(notice.fromName).arg(notice.toName)
        })
        dialog.answered.connect(function(yes) {
            dialog.destroy()
            if (yes)
                notice.disown()
        })
        dialog.open()
    }

    EntryNoticeModel {
        id: notice
        myDevices: banner.myDevices
        onMessage: function(text) { banner.say(text) }
    }
    Component {
        id: notMeDialog
        AccountDialog {
            title: qsTr("This wasn't you?")
            confirmText: qsTr("Yes, not me")
            confirmKey: "entry-notice-not-me-confirm"
        }
    }

    Rectangle {
        id: box
        objectName: "entry-notice"
        width: parent.width
        implicitHeight: content.implicitHeight + 28
        radius: 16
        color: Theme.colors.warningSoft
        border.width: 1
        border.color: Theme.colors.warning

        Row {
            id: content
            x: 14; y: 14
            width: parent.width - 28
            spacing: 12
            AccountIcon { name: "shield"; color: Theme.colors.warningStrong }
            Column {
                width: parent.width - 22 - 44 - 2 * parent.spacing
                spacing: 4
                NivorText {
                    objectName: "entry-notice-title"
                    width: parent.width
                    textStyle: "titleMedium"
                    text: notice.title
                }
                NivorText {
                    width: parent.width
                    textStyle: "bodyMedium"
                    text: notice.body
                }
                Flow {
                    width: parent.width
                    spacing: 4
                    QuietButton {
                        objectName: "entry-notice-not-me"
                        visible: !notice.notMe
                        textColor: Theme.colors.dangerText
                        text: qsTr("Not me")
                        onClicked: banner.notMe()
                    }
                    QuietButton {
                        objectName: "entry-notice-history"
                        textColor: Theme.colors.accentStrong
                        text: qsTr("See history")
                        onClicked: {
                            notice.close()
                            banner.openHistory()
                        }
                    }
                }
            }
            ToolButton {
                objectName: "entry-notice-close"
                Accessible.name: objectName
                width: 44; height: 44
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Close")
                background: Rectangle { radius: 10; color: parent.hovered ? Theme.colors.surfaceMuted : "transparent" }
                contentItem: Text {
                    text: "✕"
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.colors.textSecondary
                    font.pixelSize: 16
                }
                onClicked: notice.close()
            }
        }
    }
}
