import QtQuick

Rectangle {
    objectName: "nivor-app"
    anchors.fill: parent
    color: "#F5F6F7"
}
