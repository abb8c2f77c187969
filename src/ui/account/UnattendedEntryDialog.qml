import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nivor.Ui

// Asks for the password set on an own device and the authenticator code
// before entering it without approval, or falls back to an ordinary
// request. It only checks the input here; `finished` receives
// {kind: "enter", password, code}, {kind: "approval"} or null.
Dialog {
    id: dialog
    objectName: "unattended-entry-dialog"
    property string deviceName
    property string message
    property string secret
    property bool shown: false
    property bool done: false
    // The code as typed so far.
    property alias code: codeBoxes.text
    signal finished(var choice)

    readonly property bool canEnter: EntryRules.canEnter(passwordField.text, codeBoxes.text)
    readonly property bool fitsEnglish: EntryRules.fitsEnglish(passwordField.text)

    function finish(choice) {
        if (done)
            return
        done = true
        close()
        finished(choice)
    }
    function submitEntry() {
        if (!canEnter)
            return
        finish({kind: "enter", password: passwordField.text, code: codeBoxes.text.trim()})
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(460, parent ? parent.width - 32 : 460)
    height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
    modal: true
    padding: 20
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    onClosed: finish(null)

    background: Rectangle {
        radius: 20
        color: Theme.colors.surface
        border.color: Theme.colors.hairline
    }
    header: NivorText {
        objectName: "unattended-entry-title"
        padding: 20
        bottomPadding: 0
        textStyle: "titleLarge"
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: qsTr("Enter %1").arg(dialog.deviceName)
    }
    // The code boxes come into sight whenever they take the focus.
    onOpened: flick.keepInSight()
    Connections {
        target: codeBoxes
        function onInputFocusedChanged() { flick.keepInSight() }
    }

    contentItem: Flickable {
        id: flick
        objectName: "unattended-entry-scroller"
        readonly property bool moreBelow: contentY + height < contentHeight - 1
        clip: true
        contentHeight: column.implicitHeight
        implicitHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        // In a low window the boxes may lie below the fold: a lasting bar
        // and a fade say there is more.
        // Beside the content, in the dialog's margin, not over the boxes.
        ScrollBar.vertical: ScrollBar {
            parent: flick.parent
            anchors { top: flick.top; bottom: flick.bottom; left: flick.right; leftMargin: 4 }
            // Lasting only where the window cuts the dialog short.
            policy: dialog.height < dialog.implicitHeight - 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        // Texts that wrap late move the boxes down after the first layout.
        onContentHeightChanged: keepInSight()
        onHeightChanged: keepInSight()
        function keepInSight() {
            if (!codeBoxes.inputFocused)
                return
            const top = codeBoxes.mapToItem(column, 0, 0).y
            const bottom = top + codeBoxes.height
            // Clear of the fade at the lower edge.
            if (bottom + more.height > contentY + height)
                contentY = Math.min(bottom + more.height - height, contentHeight - height)
            else if (top < contentY)
                contentY = top
        }

        Rectangle {
            id: more
            objectName: "unattended-entry-more"
            parent: flick
            visible: flick.moreBelow
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 32
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(Theme.colors.surface.r, Theme.colors.surface.g, Theme.colors.surface.b, 0) }
                GradientStop { position: 1; color: Theme.colors.surface }
            }
        }

        Column {
            id: column
            width: flick.width
            spacing: 12

            HelpText {
                width: parent.width
                text: qsTr("Enter the password set on that device and the code your authenticator app shows now. Nobody needs to approve.")
            }
            WarningCard {
                objectName: "unattended-entry-message"
                width: parent.width
                visible: dialog.message !== ""
                text: dialog.message
            }
            NivorTextField {
                id: passwordField
                objectName: "unattended-entry"
                width: parent.width
                placeholderText: qsTr("Password")
                Accessible.name: "unattended-entry"
                text: dialog.secret
                echoMode: dialog.shown ? TextInput.Normal : TextInput.Password
                passwordCharacter: "•"
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                rightPadding: 52
                ShowSecretButton {
                    objectName: "unattended-show-secret"
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    shown: dialog.shown
                    onToggle: dialog.shown = !dialog.shown
                }
            }
            NivorText {
                objectName: "unattended-entry-english-only"
                width: parent.width
                visible: !dialog.fitsEnglish
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                textStyle: "bodySmall"
                color: Theme.colors.dangerText
                text: qsTr("A password uses English letters, digits and symbols only. Check whether the keyboard is set to another language.")
            }
            NivorText {
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: "bodySmall"
                text: qsTr("Code from your authenticator app")
            }
            CodeBoxes {
                id: codeBoxes
                objectName: "unattended-entry-code"
                width: parent.width
                accessibleLabel: qsTr("Code from your authenticator app")
                onSubmitted: dialog.submitEntry()
            }
            // On one line when it fits, centred; else the button wraps under.
            Flow {
                width: Math.min(parent.width, noCode.implicitWidth + spacing + askInstead.implicitWidth)
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                NivorText {
                    id: noCode
                    height: askInstead.height
                    verticalAlignment: Text.AlignVCenter
                    textStyle: "bodySmall"
                    text: qsTr("No code?")
                }
                NivorButton {
                    id: askInstead
                    objectName: "unattended-ask-instead"
                    Accessible.name: objectName
                    kind: NivorButton.Text
                    text: qsTr("Ask for approval instead")
                    onClicked: dialog.finish({kind: "approval"})
                }
            }
        }
    }
    footer: Item {
        implicitHeight: buttons.implicitHeight + 20
        Row {
            id: buttons
            x: 20
            width: parent.width - 40
            spacing: 10
            NivorButton {
                objectName: "unattended-cancel"
                Accessible.name: objectName
                width: (parent.width - parent.spacing) / 2
                kind: NivorButton.Outlined
                text: qsTr("Cancel")
                onClicked: dialog.finish(null)
            }
            NivorButton {
                objectName: "unattended-enter"
                Accessible.name: objectName
                width: (parent.width - parent.spacing) / 2
                kind: NivorButton.Filled
                enabled: dialog.canEnter
                text: qsTr("Enter")
                onClicked: dialog.submitEntry()
            }
        }
    }
    Component.onCompleted: {
        if (secret === "")
            passwordField.forceActiveFocus()
        else
            codeBoxes.forceInputFocus()
    }
}
