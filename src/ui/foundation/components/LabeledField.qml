import QtQuick
import Nivor.Ui

// A label, the field below it (the child), and the help text below that
// when given.
Column {
    id: labeled
    property string label
    property string help
    default property alias field: holder.data
    spacing: 6

    NivorText {
        width: parent.width
        textStyle: "labelLarge"
        text: labeled.label
    }
    Item {
        id: holder
        width: parent.width
        height: childrenRect.height
    }
    HelpText {
        width: parent.width
        visible: labeled.help !== ""
        text: labeled.help
    }
}
