import QtQuick
import Nivor.Ui

// Chooses the language of the texts. The languages' own names are the same
// in every language.
HomeSheet {
    id: picker
    objectName: "language-picker"
    property QtObject setting: null
    readonly property var values: [AppLanguage.System, AppLanguage.En, AppLanguage.Th, AppLanguage.Lo]
    readonly property var keys: ["system", "en", "th", "lo"]

    title: qsTr("Language")
    rows: {
        const labels = [qsTr("Same as this device"), "English", "ไทย", "ລາວ"]
        const made = []
        for (let i = 0; i < values.length; ++i)
            made.push({key: "language-" + keys[i], label: labels[i], icon: "",
                       current: setting !== null && setting.value === values[i]})
        return made
    }
    onChosen: (index) => { if (setting) setting.choose(values[index]) }
}
