import QtQuick
import Nivor.Ui

// Chooses light, dark or the device's appearance.
HomeSheet {
    id: picker
    objectName: "appearance-picker"
    property QtObject setting: null
    readonly property var values: [AppAppearance.System, AppAppearance.Light, AppAppearance.Dark]

    title: qsTr("Appearance")
    rows: {
        const labels = [qsTr("Same as this device"), qsTr("Light"), qsTr("Dark")]
        const keys = ["system", "light", "dark"]
        const icons = ["auto", "sun", "moon"]
        const made = []
        for (let i = 0; i < values.length; ++i)
            made.push({key: "appearance-" + keys[i], label: labels[i], icon: icons[i],
                       current: setting !== null && setting.value === values[i]})
        return made
    }
    onChosen: (index) => { if (setting) setting.choose(values[index]) }
}
