pragma ComponentBehavior: Bound
import QtQuick
import Nivor.Ui

// The add card (when `withAdd`) and one card a device, in as many columns
// of at least 220 as fit (1 to 5), cells of a row sharing one height.
EqualHeightGrid {
    id: grid
    // Each {id, name, address, port, isMac, starred, lastUsed}.
    property var devices: []
    property bool withAdd: true
    property bool starrable: true
    // The add card's key: the list page's unless the owner names another.
    property string addKey: "vnc-add"
    signal add()
    signal open(var device)
    signal star(string id)

    columns: VncTexts.columnsFor(width)
    gap: 12
    height: implicitHeight

    VncAddCard {
        objectName: grid.addKey
        visible: grid.withAdd
        onActivated: grid.add()
    }
    Repeater {
        model: grid.devices
        delegate: VncDeviceCard {
            required property var modelData
            device: modelData
            starrable: grid.starrable
            onOpened: grid.open(modelData)
            onStarClicked: grid.star(modelData.id)
        }
    }
}
