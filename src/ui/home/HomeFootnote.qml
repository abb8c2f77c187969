pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nivor.Ui

// The bottom of the home: encryption, the version and the code licences,
// muted and centred.
Column {
    id: note
    property string appVersion
    // The notice of the open-source code; empty hides the entry.
    property string licences
    spacing: 10

    Rectangle { width: parent.width; height: 1; color: Theme.colors.hairline }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, parent.width)
        spacing: 6
        HomeIcon { id: lock; name: "lock"; size: 16; color: Theme.colors.textMuted; anchors.verticalCenter: parent.verticalCenter }
        NivorText {
            width: Math.min(implicitWidth, note.width - lock.width - 6)
            textStyle: "bodySmall"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("End-to-end encrypted · no ports left open")
        }
    }
    // The version, and beside it the notice of the open-source code inside.
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        NivorText {
            objectName: "home-version"
            anchors.baseline: licencesButton.baseline
            textStyle: "bodySmall"
            text: qsTr("Version %1").arg(note.appVersion)
        }
        NivorButton {
            kind: NivorButton.Quiet
            id: licencesButton
            objectName: "home-licences"
            visible: note.licences !== ""
            implicitHeight: 36
            font: Theme.font("bodySmall")
            textColor: Theme.colors.accentStrong
            text: qsTr("Licences")
            onClicked: {
                const dialog = licencesDialog.createObject(note)
                if (dialog)
                    dialog.open()
            }
        }
    }

    Component {
        id: licencesDialog
        Dialog {
            id: dialog
            objectName: "home-licences-dialog"
            parent: T.Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(480, parent ? parent.width - 40 : 480)
            modal: true
            padding: 20
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
            background: Rectangle {
                radius: 20
                color: Theme.colors.surface
                border.color: Theme.colors.hairline
            }
            header: NivorText {
                padding: 20
                bottomPadding: 0
                wrapMode: Text.Wrap
                textStyle: "titleLarge"
                text: qsTr("Open-source licences")
            }
            contentItem: NivorText {
                objectName: "home-licences-text"
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: note.licences
            }
            footer: Flow {
                padding: 20
                topPadding: 0
                layoutDirection: Qt.RightToLeft
                NivorButton {
                    objectName: "home-licences-close"
                    Accessible.name: objectName
                    kind: NivorButton.Text
                    text: qsTr("Close")
                    onClicked: dialog.close()
                }
            }
            onClosed: destroy()
        }
    }
}
