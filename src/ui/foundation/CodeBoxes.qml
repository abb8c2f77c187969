pragma ComponentBehavior: Bound
import QtQuick
import Nivor.Ui

// A six-digit code, one box per digit. An invisible text input over the row
// holds the text; the boxes only show it.
Item {
    id: root
    objectName: "code-boxes"
    property alias text: input.text
    property bool autofocus: false
    property string accessibleLabel: ""
    // The text after every edit, and on Enter.
    signal edited(string text)
    signal submitted(string text)

    readonly property bool inputFocused: input.activeFocus
    // The box that takes the next digit, -1 for none.
    readonly property int current: input.activeFocus && input.text.length <= 5 ? input.text.length : -1
    readonly property real boxWidth: (width - 4 * 6 - 14) / 6

    implicitWidth: 6 * 48 + 4 * 6 + 14
    implicitHeight: 52
    opacity: enabled ? 1 : 0.5

    function forceInputFocus() { input.forceActiveFocus() }

    Repeater {
        model: 6
        Rectangle {
            id: box
            required property int index
            objectName: "code-box-" + index
            readonly property bool filled: index < input.text.length
            readonly property bool isCurrent: index === root.current
            x: index * (root.boxWidth + 6) + (index >= 3 ? 8 : 0)
            width: root.boxWidth
            height: 52
            radius: Theme.measures.mediumRadius
            color: filled ? Theme.colors.surfaceTinted : Theme.colors.surface
            border.width: isCurrent ? 2 : 1
            border.color: isCurrent ? Theme.colors.accent : filled ? Theme.colors.accentSoftBorder : Theme.colors.outline
            Behavior on color { ColorAnimation { duration: 120 } }
            Behavior on border.color { ColorAnimation { duration: 120 } }

            Text {
                anchors.centerIn: parent
                visible: box.filled
                text: box.filled ? input.text.charAt(box.index) : ""
                textFormat: Text.PlainText
                color: Theme.colors.text
                font.family: Theme.fontFamilies[0]
                font.pixelSize: 22
                font.weight: Font.DemiBold
            }
            Rectangle {
                anchors.centerIn: parent
                visible: box.isCurrent
                width: 2
                height: 22
                color: Theme.colors.accent
            }
        }
    }

    TextInput {
        id: input
        objectName: "code-input"
        anchors.fill: parent
        color: "transparent"
        selectionColor: "transparent"
        selectedTextColor: "transparent"
        font.pixelSize: 1
        cursorVisible: false
        cursorDelegate: Item {}
        selectByMouse: false
        enabled: root.enabled
        focus: root.autofocus
        validator: CodeValidator {}
        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
        // The caret belongs at the end: digits go in one after another.
        onCursorPositionChanged: if (cursorPosition !== text.length) cursorPosition = text.length
        onTextEdited: root.edited(text)
        onAccepted: root.submitted(text)
        Accessible.role: Accessible.EditableText
        Accessible.name: root.accessibleLabel
    }
}
