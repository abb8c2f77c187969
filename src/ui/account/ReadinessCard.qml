pragma ComponentBehavior: Bound
import QtQuick
import Nivor.Ui

// How ready this computer is to be entered after a power cut. Advice only:
// it never blocks turning entry on.
SectionCard {
    id: card
    objectName: "unattended-readiness"
    // {key, name, help, state, canOpen} per check, in the core's order.
    property var checks: []
    signal open(string key)
    signal checkAgain()
    spacing: 14

    NivorText {
        width: parent.width
        textStyle: "titleMedium"
        wrapMode: Text.Wrap
        text: qsTr("Reachable after a power cut")
    }
    HelpText {
        width: parent.width
        text: qsTr("When every item is ready, someone only has to press the power button after a power cut or restart, and you can enter this computer with its password and your authenticator code from your other devices.")
    }
    Repeater {
        model: card.checks
        ReadinessRow {
            required property var modelData
            objectName: "unattended-readiness-" + modelData.key
            width: card.width - 2 * card.padding
            name: modelData.name
            help: modelData.help
            look: modelData.state
            canOpen: modelData.canOpen
            onAction: card.open(modelData.key)
        }
    }
    NivorButton {
        objectName: "unattended-readiness-again"
        Accessible.name: objectName
        kind: NivorButton.Text
        text: qsTr("Check again")
        onClicked: card.checkAgain()
    }
}
