import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// One browser sign-in button: a plain drawn mark (no brand artwork ships),
// an optional divider and the label. A disabled button has a light grey
// border and faded text.
Button {
    id: control
    // "line" or "google": which mark is drawn.
    property string mark
    property color fill
    property color ink
    property color edge: "transparent"
    property bool divider
    property bool darkens

    implicitHeight: 52
    Accessible.name: objectName
    Accessible.description: text

    background: Rectangle {
        radius: 12
        color: !control.enabled ? Theme.colors.surfaceMuted
             : control.darkens && (control.down || control.hovered) ? Qt.darker(control.fill, 1.12)
             : control.fill
        border.width: !control.enabled || control.edge.a > 0 ? 1 : 0
        border.color: control.enabled ? control.edge : Theme.colors.hairline
    }
    contentItem: Item {
        implicitHeight: 52
        Item {
            id: markBox
            width: 52
            height: parent.height
            // LINE: a rounded speech bubble; Google: a ring.
            Rectangle {
                visible: control.mark === "line"
                anchors.centerIn: parent
                width: 30; height: 26; radius: 9
                color: control.enabled ? "white" : Theme.colors.textFaint
                Rectangle {
                    anchors.centerIn: parent
                    width: 16; height: 3; radius: 1.5
                    color: control.enabled ? control.fill : Theme.colors.surfaceMuted
                }
            }
            Rectangle {
                visible: control.mark === "google"
                anchors.centerIn: parent
                width: 20; height: 20; radius: 10
                color: "transparent"
                border.width: 4
                border.color: "#4a72c4"
                opacity: control.enabled ? 1 : 0.38
            }
        }
        Rectangle {
            visible: control.divider
            x: markBox.width
            width: 1
            height: parent.height
            color: Qt.rgba(0, 0, 0, 0.12)
        }
        Text {
            anchors { left: markBox.right; right: parent.right; rightMargin: markBox.width; verticalCenter: parent.verticalCenter }
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.font("buttonOutlined")
            color: control.enabled ? control.ink : Theme.colors.textFaint
            text: control.text
        }
    }
    leftPadding: 0
    rightPadding: 0
}
