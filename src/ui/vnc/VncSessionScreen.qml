import QtQuick

// The screen of one VNC tab.
Item {
    required property QtObject tab
}
