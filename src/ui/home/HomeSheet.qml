pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nivor.Ui

// A modal sheet from the bottom edge with a drag handle, a title and rows
// of choices; the current one carries an accent check mark. Choosing a row
// closes the sheet.
Drawer {
    id: sheet
    property string title
    // Each {key, label, icon (may be ""), current}.
    property var rows: []
    signal chosen(int index)

    edge: Qt.BottomEdge
    modal: true
    width: parent ? Math.min(parent.width, 560) : 360
    x: parent ? (parent.width - width) / 2 : 0
    height: content.implicitHeight + 24

    // A bottom drawer sizes its dim layer to its own width; the sheet is at
    // most 560 wide, the shade reaches over the whole window (the layer's
    // parent), half-strength black as the style has it.
    T.Overlay.modal: Item {
        Rectangle {
            objectName: "sheet-dim"
            x: -parent.x
            y: -parent.y
            width: parent.parent ? parent.parent.width : 0
            height: parent.parent ? parent.parent.height : 0
            color: Theme.sheetShade
        }
    }

    background: Rectangle {
        color: Theme.colors.surfaceRaised
        radius: 20
        // Square lower corners.
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 20; color: parent.color }
    }

    Column {
        id: content
        width: sheet.width
        y: 10
        spacing: 4
        Rectangle {
            objectName: "sheet-handle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36; height: 4; radius: 2
            color: Theme.colors.outlineStrong
        }
        NivorText {
            x: 20
            width: parent.width - 40
            topPadding: 12
            bottomPadding: 8
            textStyle: "titleMedium"
            text: sheet.title
        }
        Repeater {
            model: sheet.rows
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: modelData.key
                Accessible.name: objectName
                Accessible.description: modelData.label
                width: content.width
                height: Math.max(52, label.implicitHeight + 20)
                background: Rectangle { color: row.down ? Theme.colors.surfaceMuted : "transparent" }
                contentItem: Item {
                    HomeIcon {
                        id: icon
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.modelData.icon !== ""
                        name: row.modelData.icon
                        size: 22
                        color: Theme.colors.text
                    }
                    NivorText {
                        id: label
                        anchors { left: icon.visible ? icon.right : parent.left; leftMargin: 12
                                  right: check.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                        textStyle: "bodyLarge"
                        text: row.modelData.label
                    }
                    HomeIcon {
                        id: check
                        objectName: row.modelData.current ? "sheet-current" : ""
                        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        visible: row.modelData.current
                        name: "check"
                        size: 22
                        color: Theme.colors.accent
                    }
                }
                onClicked: {
                    // Choosing rebuilds the rows, and this one with its
                    // context goes: hold the sheet and the index first,
                    // and close before the choice takes effect.
                    const owner = sheet
                    const index = row.index
                    owner.close()
                    owner.chosen(index)
                }
            }
        }
    }
}
