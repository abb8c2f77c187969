import QtQuick
import Nivor.Ui

// Who asks or is connected: badge, title, staff pill and subtitle.
SectionCard {
    id: row
    property string title
    property string subtitle
    property string shownName
    property var photo: null
    property bool staff

    Row {
        width: parent.width
        spacing: 14
        NameBadge {
            id: badge
            size: 48
            name: row.shownName
            photo: row.photo
        }
        Column {
            width: parent.width - badge.width - parent.spacing
            spacing: 4
            NivorText {
                objectName: "share-requester-title"
                width: parent.width
                textStyle: "titleMedium"
                text: row.title
            }
            StaffPill { visible: row.staff }
            HelpText { width: parent.width; text: row.subtitle }
        }
    }
}
