import QtQuick
import Nivor.Ui

NivorText {
    textStyle: "bodySmall"
}
