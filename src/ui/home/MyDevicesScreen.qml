import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// Every device of the account, asked or entered from here.
PageFrame {
    id: page
    objectName: "my-devices-screen"
    property MyDevices myDevices
    property RemoteAskerBase asker: null

    title: qsTr("My devices")
    subtitle: qsTr("Devices signed in to this account. With Nivor open, ask them straight away, with no QR or 12-digit code")
    back: true
    contentWidth: 960

    MyDevicesList {
        width: parent.width
        myDevices: page.myDevices
        // No ask buttons while an ask runs.
        asker: page.asker !== null && !page.asker.busy ? page.asker : null
    }
}
