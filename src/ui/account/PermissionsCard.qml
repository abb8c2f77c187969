pragma ComponentBehavior: Bound
import QtQuick
import Nivor.Ui

// Whether this session lets whoever enters see the screen and use the
// mouse and keyboard. Where no settings window can allow them, the card says
// what is missing and what to do instead of offering "Allow".
SectionCard {
    id: card
    objectName: "unattended-permissions"
    property UnattendedPermissions permissions
    property string help
    spacing: 12

    component PermissionRow: Item {
        id: row
        property string name
        property string purpose
        property string problem
        property bool done
        property int permission
        implicitHeight: Math.max(rowText.implicitHeight, allow.visible ? allow.implicitHeight : 0, 22)
        ReadinessMark {
            id: mark
            y: 1
            look: row.done ? "ready" : "notReady"
        }
        Column {
            id: rowText
            anchors { left: mark.right; leftMargin: 12; right: end.left; rightMargin: 12 }
            spacing: 2
            NivorText {
                width: parent.width
                bold: true
                wrapMode: Text.Wrap
                text: row.name
            }
            HelpText {
                width: parent.width
                color: Theme.colors.textMuted
                text: row.purpose
            }
            HelpText {
                objectName: "unattended-permission-problem"
                width: parent.width
                visible: !row.done && row.problem !== ""
                color: Theme.colors.warningStrong
                text: row.problem
            }
        }
        Item {
            id: end
            anchors.right: parent.right
            width: row.done ? allowed.implicitWidth : allow.visible ? allow.implicitWidth : 0
            height: 1
        }
        NivorText {
            id: allowed
            anchors.right: parent.right
            visible: row.done
            bold: true
            color: Theme.colors.successText
            text: qsTr("Allowed")
        }
        NivorButton {
            kind: NivorButton.Outlined
            id: allow
            objectName: "unattended-permission-allow"
            anchors.right: parent.right
            // Only where a settings window can allow it.
            visible: !row.done && card.permissions !== null && card.permissions.settings
            text: qsTr("Allow")
            onClicked: card.permissions.allow(row.permission)
        }
    }

    NivorText {
        width: parent.width
        textStyle: "titleMedium"
        wrapMode: Text.Wrap
        text: qsTr("This computer must allow")
    }
    HelpText {
        width: parent.width
        text: card.help
    }
    PermissionRow {
        objectName: "unattended-permission-screen"
        width: card.width - 2 * card.padding
        name: qsTr("Seeing the screen")
        purpose: qsTr("To see this screen")
        problem: card.permissions ? card.permissions.screenProblem : ""
        done: card.permissions !== null && card.permissions.screen
        permission: 0
    }
    PermissionRow {
        objectName: "unattended-permission-control"
        width: card.width - 2 * card.padding
        name: qsTr("Mouse and keyboard")
        purpose: qsTr("To use the mouse and keyboard")
        problem: card.permissions ? card.permissions.controlProblem : ""
        done: card.permissions !== null && card.permissions.control
        permission: 1
    }
    HelpText {
        objectName: "unattended-permission-fix"
        width: parent.width
        visible: card.permissions !== null && card.permissions.fix !== ""
        bold: true
        text: card.permissions ? card.permissions.fix : ""
    }
}
