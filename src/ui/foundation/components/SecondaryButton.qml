import QtQuick
import Nivor.Ui

// The outlined button for a page's other actions.
NivorButton {
    kind: "outlined"
    Accessible.name: objectName !== "" ? objectName : text
    Accessible.description: text
}
