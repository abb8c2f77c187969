import QtQuick
import Nivor.Ui

// A page around the authenticator setup. `finished(true)` once set up.
PageFrame {
    id: page
    objectName: "totp-setup-screen"
    property Unattended unattended
    signal finished(bool enrolled)
    title: qsTr("Set up authenticator app")
    subtitle: qsTr("Entering one of your devices without approval asks for its password and a 6-digit code from an app such as Google Authenticator or Microsoft Authenticator, so a stolen sign-in code is not enough. One app serves all your devices.")
    back: true
    card: true
    TotpSetupCard {
        width: parent.width
        unattended: page.unattended
        onDone: {
            Messages.show(qsTr("Authenticator app set up"))
            page.finished(true)
            if (page.stack && page.stack.currentItem === page)
                page.stack.pop()
        }
    }
}
