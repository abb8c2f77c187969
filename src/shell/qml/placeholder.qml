import QtQuick
import Nivor.Shell 1.0

// Stands in for the UI program: the remote picture's texture and one line of
// what the host's channels report.
Rectangle {
    id: root
    objectName: "placeholder-root"
    property string appearance: "system"
    property var textureId: 0
    property string status: ""
    readonly property bool light: appearance === "light"
    color: light ? "#f4f5f7" : "#202226"

    ExternalTexture {
        id: frame
        objectName: "frame-view"
        textureId: root.textureId
        anchors {
            left: parent.left; right: parent.right; top: parent.top; bottom: statusLine.top
            margins: 12
        }
    }

    Text {
        id: statusLine
        objectName: "status-line"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 12 }
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: root.light ? "#202226" : "#e8e9eb"
        font.pixelSize: 14
        text: root.status + " · frames " + frame.frames
    }
}
