import QtQuick
import Nivor.Ui

// Describes the other side of a request; `peer` has typedName, deviceKind,
// os, appVersion, deviceName and photo.
SectionCard {
    id: card
    property string intro
    property var peer: ({})
    // The device's picture (JPEG bytes), when one is known.
    property var devicePicture: null

    HelpText { width: parent.width; text: card.intro }
    Row {
        width: parent.width
        spacing: 12
        NameBadge {
            id: badge
            anchors.verticalCenter: parent.verticalCenter
            size: 44
            name: card.peer.typedName || ""
            photo: card.peer.photo || null
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - badge.width - parent.spacing
            NivorText { width: parent.width; textStyle: "titleLarge"; text: card.peer.typedName || "" }
            HelpText {
                width: parent.width
                visible: text !== ""
                text: card.peer.deviceName || ""
            }
        }
    }
    Rectangle { width: parent.width; height: 1; color: Theme.colors.hairline }
    NivorText {
        width: parent.width
        // Qt.uiLanguage: the kind's word follows a change of language.
        text: qsTr("Device: %1 · %2").arg((Qt.uiLanguage, CommonTexts.deviceKindText(card.peer.deviceKind || "")))
                                    .arg(card.peer.os || "")
    }
    NivorText { width: parent.width; text: qsTr("App: Nivor %1").arg(card.peer.appVersion || "") }
    DeviceSnapshot {
        width: parent.width
        visible: card.devicePicture !== null && card.devicePicture !== undefined
        picture: card.devicePicture
    }
}
