import QtQuick
import Nivor.Ui

// The filled button of a page's main action.
NivorButton {
    kind: "filled"
    Accessible.name: objectName !== "" ? objectName : text
    Accessible.description: text
}
