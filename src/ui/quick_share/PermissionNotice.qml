import QtQuick
import Nivor.Ui

// Warns while screen recording is not allowed and leads to the system's
// settings; checks again whenever the app comes back to the foreground.
//
// `facade` answers macPermissions() with a task (QCoro QmlTask or anything
// with then(callback)) whose result has screenRecording and accessibility,
// and may say what is missing (screenProblem, fix) and whether opening the
// settings can help (settings);
// resetMacPermission(permission) with a task of a bool; openMacSettings and
// relaunch return nothing. Permission 0 is screen recording.
Item {
    id: notice
    objectName: "permission-notice"

    required property var facade
    property real margin: 0

    // Both allowed until the first check answers, so nothing shows before.
    property bool screenRecording: true
    property bool accessibility: true
    property string problem: ""
    property string fix: ""
    property bool settings: false
    property bool openedSettings: false
    // Cleared when the notice goes. Late answers hold this record, not the
    // notice: once the notice is gone its id reads as null.
    readonly property var life: ({alive: true})
    readonly property int screenRecordingPermission: 0

    function check() {
        const life = notice.life
        const task = facade.macPermissions()
        if (!task)
            return
        task.then(function(answer) {
            if (!life.alive)
                return
            const allowed = answer ? (Array.isArray(answer) ? answer : [answer.screenRecording, answer.accessibility]) : [false, false]
            notice.screenRecording = allowed[0] === true
            notice.accessibility = allowed[1] === true
            notice.problem = answer && typeof answer.screenProblem === "string" ? answer.screenProblem : ""
            notice.fix = answer && typeof answer.fix === "string" ? answer.fix : ""
            notice.settings = answer !== null && answer !== undefined && answer.settings === true
        })
    }
    function reset() {
        const life = notice.life
        const facade = notice.facade
        const task = facade.resetMacPermission(screenRecordingPermission)
        const failed = function() {
            if (life.alive)
                Messages.show(qsTr("Couldn't reset the permission. Select Nivor in the list, press \u2212 to remove it, then press + to add Nivor back"))
        }
        if (!task) {
            failed()
            return
        }
        task.then(function(ok) {
            if (ok === true)
                facade.relaunch()
            else
                failed()
        })
    }

    visible: !screenRecording
    implicitHeight: visible ? column.implicitHeight + 2 * margin : 0
    Component.onCompleted: check()
    Component.onDestruction: life.alive = false

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Application.state === Qt.ApplicationActive)
                notice.check()
        }
    }

    Column {
        id: column
        x: notice.margin
        y: notice.margin
        width: notice.width - 2 * notice.margin
        spacing: 10
        WarningCard {
            objectName: "permission-warning"
            width: parent.width
            readonly property string problem: notice.problem !== "" ? notice.problem
                : qsTr("Nivor cannot see this screen in this session, so support cannot see it either.")
            text: notice.fix !== "" ? problem + " " + notice.fix : problem
        }
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "permission-open-settings"
            width: parent.width
            // Only where a settings window can change it.
            visible: notice.settings
            text: qsTr("Open System Settings")
            onClicked: {
                notice.openedSettings = true
                notice.facade.openMacSettings(notice.screenRecordingPermission)
            }
        }
        HelpText {
            width: parent.width
            visible: notice.openedSettings
            text: qsTr("Turned on Nivor's switch but still see this? Try reopening Nivor. If that doesn't help, reset the permission and turn the switch on again")
        }
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "permission-reopen"
            width: parent.width
            visible: notice.openedSettings
            text: qsTr("Reopen Nivor")
            onClicked: notice.facade.relaunch()
        }
        NivorButton {
            kind: NivorButton.Outlined
            objectName: "permission-reset"
            width: parent.width
            visible: notice.openedSettings
            text: qsTr("Reset and allow again")
            onClicked: notice.reset()
        }
    }
}
