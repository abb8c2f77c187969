pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// Sign in or sign up: the ways in that the account service offers. Ends
// with `finished(true)` once signed in, `finished(false)` for help without
// an account (after which `helpWithoutAccount` runs).
PageFrame {
    id: page
    objectName: "sign-in-screen"
    property AccountSession session
    // The model, for scenes that drive it.
    readonly property alias model: signIn
    signal finished(bool signedIn)
    signal helpWithoutAccount()

    title: qsTr("Sign in or sign up")
    subtitle: qsTr("No account yet? One is made for you, with no password to set.")
    back: true

    function close(result) {
        finished(result)
        // The code page may still stand over this one: both go.
        const at = page.StackView.index
        if (stack && at > 0)
            stack.pop(stack.get(at - 1))
    }
    function done() {
        heardFrom.ask(page.session, function() { page.close(true) })
    }

    readonly property var ways: signIn.ways
    readonly property bool hasPhone: ways.indexOf("phone") >= 0
    readonly property bool hasEmail: ways.indexOf("email") >= 0
    readonly property bool hasLine: ways.indexOf("line") >= 0
    readonly property bool hasGoogle: ways.indexOf("google") >= 0
    readonly property bool email: signIn.channel === "email"

    SignInModel {
        id: signIn
        session: page.session
        onCodeSent: function(channel, destination, otpId, resendAfterMs) {
            const code = page.stack.push(codePage, {
                session: page.session,
                channel: channel, destination: destination, otpId: otpId, resendAfterMs: resendAfterMs
            })
            code.finished.connect(function(ok) { if (ok) page.done() })
        }
        onSignedIn: page.done()
        onMessage: (text, ms) => Messages.show(text, ms)
    }
    Component.onCompleted: signIn.load()

    HeardFromAsker {
        id: heardFrom
        host: page
    }
    Component {
        id: codePage
        SignInCodeScreen {}
    }

    WarningCard {
        objectName: "sign-in-signed-out"
        width: parent.width
        visible: signIn.signedOutText !== ""
        text: signIn.signedOutText
    }
    LoadingMark {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !signIn.waysKnown
    }
    WarningCard {
        objectName: "sign-in-unavailable"
        width: parent.width
        visible: signIn.waysKnown && !page.hasPhone && !page.hasEmail && !page.hasLine && !page.hasGoogle
        text: qsTr("Signing in isn't available right now. Try again later.")
    }
    ProviderButton {
        objectName: "sign-in-line"
        width: parent.width
        visible: signIn.waysKnown && page.hasLine
        enabled: !signIn.busy
        mark: "line"
        fill: "#06c755"
        ink: "white"
        divider: true
        darkens: true
        text: qsTr("Continue with LINE")
        onClicked: signIn.signInWith("line")
    }
    ProviderButton {
        objectName: "sign-in-google"
        width: parent.width
        visible: signIn.waysKnown && page.hasGoogle
        enabled: !signIn.busy
        mark: "google"
        fill: Theme.dark ? "#f2f2f2" : "white"
        ink: "#1f1f1f"
        edge: Theme.dark ? "transparent" : "#747775"
        text: qsTr("Continue with Google")
        onClicked: signIn.signInWith("google")
    }
    // The "or" line.
    Item {
        objectName: "sign-in-or"
        width: parent.width
        height: orText.implicitHeight
        visible: signIn.waysKnown && (page.hasLine || page.hasGoogle) && (page.hasPhone || page.hasEmail)
        Rectangle { anchors.verticalCenter: parent.verticalCenter; x: 0; width: orText.x - 12; height: 1; color: Theme.colors.hairline }
        NivorText {
            id: orText
            anchors.horizontalCenter: parent.horizontalCenter
            color: Theme.colors.textMuted
            text: qsTr("or")
        }
        Rectangle { anchors.verticalCenter: parent.verticalCenter; x: orText.x + orText.width + 12; width: parent.width - x; height: 1; color: Theme.colors.hairline }
    }
    // The channel tabs.
    Row {
        width: parent.width
        visible: signIn.waysKnown && page.hasPhone && page.hasEmail
        spacing: 8
        Repeater {
            model: [{value: "phone", label: qsTr("Mobile number")}, {value: "email", label: qsTr("Email")}]
            delegate: Button {
                id: tab
                required property var modelData
                readonly property bool chosen: page.model.channel === modelData.value
                objectName: "sign-in-tab-" + modelData.value
                Accessible.name: objectName
                Accessible.role: Accessible.PageTab
                Accessible.selected: chosen
                width: (parent.width - 8) / 2
                height: 44
                enabled: !page.model.busy
                onClicked: page.model.channel = modelData.value
                background: Rectangle {
                    radius: 12
                    color: tab.chosen ? Theme.colors.accentSoft : "transparent"
                    border.width: 1
                    border.color: tab.chosen ? Theme.colors.accentSoftBorder : Theme.colors.hairline
                }
                contentItem: NivorText {
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    bold: tab.chosen
                    color: tab.chosen ? Theme.colors.accentStrong : Theme.colors.textSecondary
                    text: tab.modelData.label
                }
            }
        }
    }
    LabeledField {
        width: parent.width
        visible: signIn.waysKnown && (page.hasPhone || page.hasEmail)
        label: page.email ? qsTr("Email") : qsTr("Mobile number")
        NivorTextField {
            id: destination
            objectName: "sign-in-destination"
            Accessible.name: objectName
            width: parent.width
            enabled: !signIn.busy
            placeholderText: page.email ? qsTr("name@example.com") : qsTr("08X XXX XXXX or +country code")
            inputMethodHints: (page.email ? Qt.ImhEmailCharactersOnly : Qt.ImhDialableCharactersOnly) | Qt.ImhNoPredictiveText
            onAccepted: signIn.sendCode(text)
        }
    }
    NivorButton {
        objectName: "sign-in-send-code"
        Accessible.name: objectName
        width: parent.width
        visible: signIn.waysKnown && (page.hasPhone || page.hasEmail)
        enabled: !signIn.busy
        text: qsTr("Send code")
        onClicked: signIn.sendCode(destination.text)
    }

    actions: [
        NivorButton {
            kind: NivorButton.Quiet
            objectName: "sign-in-help-without-account"
            width: parent ? parent.width : 0
            enabled: !signIn.busy
            text: qsTr("Get help without signing in")
            onClicked: {
                page.close(false)
                page.helpWithoutAccount()
            }
        }
    ]
}
