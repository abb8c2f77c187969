import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The latest entry notice of the account's devices, with "Not me" and
// "See history". Takes no room while there is none. The page that places it
// gives `myDevices` and opens the account's history on `historyWanted`.
Item {
    id: banner
    property MyDevices myDevices
    readonly property alias model: notice
    signal historyWanted()

    // The gap below the box.
    readonly property int gap: 16
    implicitWidth: 520
    implicitHeight: notice.shown ? box.implicitHeight + gap : 0
    visible: notice.shown

    function notMe() {
        const dialog = notMeDialog.createObject(banner, {from: notice.fromName, to: notice.toName})
        dialog.answered.connect(function(yes) {
            dialog.destroy()
            if (yes)
                notice.disown()
        })
        dialog.open()
    }

    EntryNoticeBannerModel {
        id: notice
        myDevices: banner.myDevices
    }
    Component {
        id: notMeDialog
        DisownEntryDialog {}
    }

    Rectangle {
        id: box
        objectName: "entry-notice"
        width: parent.width
        implicitHeight: content.implicitHeight + 28
        radius: 14
        color: Theme.colors.warningSoft
        border.width: 1
        border.color: Qt.rgba(Theme.colors.warning.r, Theme.colors.warning.g, Theme.colors.warning.b, 0.45)
        Accessible.role: Accessible.AlertMessage
        Accessible.name: notice.title

        AccountIcon {
            id: shield
            x: 14; y: 14
            name: "shield"
            color: Theme.colors.warningStrong
        }
        Column {
            id: content
            anchors { left: shield.right; leftMargin: 12; right: close.left; rightMargin: 4; top: parent.top; topMargin: 14 }
            spacing: 4
            NivorText {
                objectName: "entry-notice-title"
                width: parent.width
                textStyle: "titleMedium"
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: Theme.colors.warningStrong
                text: notice.title
            }
            NivorText {
                objectName: "entry-notice-body"
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: Theme.colors.text
                text: notice.body
            }
            Flow {
                width: parent.width
                topPadding: 6
                spacing: 8
                NivorButton {
                    id: notMeButton
                    objectName: "entry-notice-not-me"
                    Accessible.name: objectName
                    kind: NivorButton.Danger
                    visible: notice.canDisown
                    text: qsTr("Not me")
                    onClicked: banner.notMe()
                }
                NivorButton {
                    objectName: "entry-notice-history"
                    Accessible.name: objectName
                    kind: NivorButton.Text
                    // Level with "Not me" beside it.
                    height: notMeButton.visible ? notMeButton.height : implicitHeight
                    text: qsTr("See history")
                    onClicked: {
                        notice.close()
                        banner.historyWanted()
                    }
                }
            }
        }
        ToolButton {
            id: close
            objectName: "entry-notice-close"
            Accessible.name: objectName
            anchors { right: parent.right; rightMargin: 6; top: parent.top; topMargin: 6 }
            width: 40; height: 40
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Close")
            background: Rectangle { radius: 10; color: close.hovered ? Qt.rgba(Theme.colors.text.r, Theme.colors.text.g, Theme.colors.text.b, 0.06) : "transparent" }
            contentItem: Item { AccountIcon { anchors.centerIn: parent; name: "close"; size: 18; color: Theme.colors.warningStrong } }
            onClicked: notice.close()
        }
    }
}
