import QtQuick
import Nivor.Ui

Rectangle {
    objectName: "nivor-app"
    anchors.fill: parent
    property LanguageSetting languageSetting
    property AppearanceSetting appearanceSetting
    color: Theme.colors.background
}
