import QtQuick
import Nivor.Ui

// Reaching another device with a 12-digit code or a join link, through the
// remote asker.
HomeCard {
    id: card
    objectName: "home-remote-card"
    property RemoteAskerBase asker: null
    property bool signedIn: false
    property bool wide: false
    property bool sharing: false
    property alias target: field.text

    readonly property bool canAsk: !sharing && asker !== null && !asker.busy && field.text.trim() !== ""

    function ask() {
        if (canAsk)
            asker.askTarget(field.text)
    }

    Row {
        width: parent.width
        spacing: 10
        NivorText {
            id: title
            width: Math.min(implicitWidth, parent.width - (signInNote.visible ? signInNote.implicitWidth + 10 : 0))
            textStyle: card.wide ? "titleLarge" : "titleMedium"
            wrapMode: Text.Wrap
            text: qsTr("Remote another device")
        }
        HelpText {
            id: signInNote
            objectName: "home-remote-sign-in-needed"
            anchors.verticalCenter: title.verticalCenter
            visible: !card.signedIn
            text: qsTr("Sign-in needed")
        }
    }
    NivorTextField {
        id: field
        objectName: "join-target"
        Accessible.name: objectName
        Accessible.description: placeholderText
        width: parent.width
        enabled: !card.sharing
        placeholderText: qsTr("12-digit code or paste a link")
        inputMethodHints: Qt.ImhNoPredictiveText
        EnterKey.type: Qt.EnterKeyGo
        onAccepted: card.ask()
    }
    NivorButton {
        objectName: "home-remote-ask"
        Accessible.name: objectName
        Accessible.description: text
        width: parent.width
        kind: NivorButton.Filled
        enabled: card.canAsk
        text: qsTr("Request to connect")
        onClicked: card.ask()
    }
    HelpText {
        objectName: "home-remote-sharing"
        width: parent.width
        visible: card.sharing
        wrapMode: Text.Wrap
        text: qsTr("Not available while sharing")
    }
    Item {
        width: parent.width
        height: visible ? Math.max(seenAs.implicitHeight, editName.implicitHeight) : 0
        visible: !card.sharing && card.signedIn && card.asker !== null && !card.asker.namedByAccount
                 && card.asker.name !== ""
        HelpText {
            id: seenAs
            objectName: "home-remote-seen-as"
            anchors { left: parent.left; right: editName.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            //: %1 is the name the other side sees; English puts it in straight double quotes.
            text: qsTr("The other side will see \"%1\"").arg(card.asker ? card.asker.name : "")
        }
        NivorButton {
            kind: NivorButton.Quiet
            id: editName
            objectName: "home-remote-edit-name"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            textColor: Theme.colors.accentStrong
            text: qsTr("Edit name")
            onClicked: card.asker.editName()
        }
    }
}
