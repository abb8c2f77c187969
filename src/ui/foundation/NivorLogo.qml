import QtQuick
import Nivor.Ui

LoadingMark {
    objectName: "nivor-logo"
    kind: LoadingKind.person
    size: 34
    still: true
}
