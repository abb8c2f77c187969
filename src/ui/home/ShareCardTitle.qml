import QtQuick
import Nivor.Ui

// The share card's icon, title and line, in the colours for content on the
// accent colour.
Row {
    id: title
    spacing: 14

    Rectangle {
        width: 48; height: 48; radius: 14
        color: Qt.rgba(Theme.colors.onAccent.r, Theme.colors.onAccent.g, Theme.colors.onAccent.b, 0.18)
        HomeIcon { anchors.centerIn: parent; name: "screen"; size: 26; color: Theme.colors.onAccent }
    }
    Column {
        width: title.width - 48 - title.spacing
        spacing: 4
        anchors.verticalCenter: parent.verticalCenter
        NivorText {
            width: parent.width
            textStyle: "titleLarge"
            color: Theme.colors.onAccent
            wrapMode: Text.Wrap
            text: qsTr("Share this screen")
        }
        NivorText {
            width: parent.width
            textStyle: "bodyMedium"
            color: Theme.colors.onAccentMuted
            wrapMode: Text.Wrap
            text: qsTr("Let staff see it or help control it. You approve every time")
        }
    }
}
