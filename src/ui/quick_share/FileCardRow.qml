import QtQuick
import Nivor.Ui

// One file of an offer: a file mark, its name on one line and its size.
Item {
    id: row
    required property string name
    required property string sizeText
    required property FileCardColors colors

    implicitHeight: Math.max(nameText.implicitHeight, 24)

    FileCardMark {
        id: fileMark
        kind: "file"
        color: row.colors.title
        anchors.verticalCenter: parent.verticalCenter
    }
    NivorText {
        id: nameText
        anchors.left: fileMark.right
        anchors.leftMargin: 8
        anchors.right: sizeLabel.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.name
        lineHeight: 1
        color: row.colors.title
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    NivorText {
        id: sizeLabel
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        textStyle: "bodySmall"
        lineHeight: 1
        text: row.sizeText
        color: row.colors.secondary
        wrapMode: Text.NoWrap
    }
}
