import QtQuick
import Nivor.Ui

// The frame of a file card: 16-point corners, 14 points inside, contents
// 8 points apart; the highlighted frame has the accent's 2-point border.
Rectangle {
    id: frame
    property FileCardColors colors: FileCardColors {}
    property bool highlighted: false
    default property alias contents: column.data

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 28
    radius: Theme.measures.cardRadius
    color: colors.background
    border.width: highlighted ? 2 : 1
    border.color: highlighted ? colors.accent : colors.border

    Column {
        id: column
        x: 14
        y: 14
        width: frame.width - 28
        spacing: 8
    }
}
