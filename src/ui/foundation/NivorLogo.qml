import QtQuick
import Nivor.Ui

LoadingMark {
    objectName: "nivor-logo"
    kind: LoadingKind.Person
    size: 34
    still: true
}
