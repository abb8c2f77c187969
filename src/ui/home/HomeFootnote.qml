import QtQuick
import Nivor.Ui

// The bottom of the home: encryption and the version, muted and centred.
Column {
    id: note
    property string appVersion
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
    NivorText {
        objectName: "home-version"
        width: parent.width
        textStyle: "bodySmall"
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Version %1").arg(note.appVersion)
    }
}
