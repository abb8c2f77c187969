pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The home page of the window: the home alone, or the home and one screen
// per open remote tab, each kept alive while another is on screen, with
// the tab strip above them outside full screen. What shows only at times
// is a Repeater of at most one, not a Loader: Qt 6.4's Loader refuses a
// component bound to this file.
Item {
    id: workspace
    objectName: "remote-workspace"
    property Remotes remotes: null
    property ViewerCirclePlace place: null
    // The window's pages, which a VNC screen leaves for the home.
    property StackView pages: null
    // The home's content.
    default property alias homeContent: homeLayer.data
    signal backToHome()

    readonly property bool anyTab: tabList.count > 0
    readonly property bool homeShown: remotes === null || remotes.onScreen === null

    // Going back while a tab is on screen shows the home; every session
    // stays open. A screen that holds the keyboard (a remote that may be
    // controlled) takes Escape itself, so it never comes here.
    function goBack() {
        if (homeShown)
            return false
        remotes.show(null)
        return true
    }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back)
            event.accepted = goBack()
    }

    RemoteTabList {
        id: tabList
        remotes: workspace.remotes
    }

    // Picks up displays that the sharers add or remove.
    Timer {
        objectName: "remote-display-timer"
        interval: 400
        repeat: true
        running: workspace.anyTab
        onTriggered: workspace.remotes.readDisplays()
    }

    Item {
        id: strip
        visible: workspace.anyTab && !workspace.remotes.fullScreen
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: visible ? 40 : 0
        Repeater {
            model: workspace.anyTab ? 1 : 0
            delegate: RemoteTabStrip { anchors.fill: parent; remotes: workspace.remotes }
        }
    }

    Item {
        id: stackArea
        anchors { left: parent.left; right: parent.right; top: strip.bottom; bottom: parent.bottom }

        // The mouse's back button, wherever the screen on top lets it through.
        TapHandler {
            objectName: "remote-workspace-back"
            acceptedButtons: Qt.BackButton
            enabled: !workspace.homeShown
            onTapped: workspace.goBack()
        }

        Item {
            id: homeLayer
            objectName: "remote-workspace-home"
            anchors.fill: parent
            visible: workspace.homeShown
            // The keys go to the home again, not to a screen behind it.
            onVisibleChanged: if (visible) forceActiveFocus()
        }

        Repeater {
            model: tabList
            delegate: Item {
                id: slot
                required property RemoteTab tab
                required property bool isVnc
                readonly property bool shown: workspace.remotes.onScreen === tab
                objectName: "remote-screen-slot"
                anchors.fill: parent
                visible: shown

                Repeater {
                    model: 1
                    delegate: slot.isVnc ? vncScreen : viewingScreen
                }
                Component {
                    id: viewingScreen
                    ViewingScreen {
                        anchors.fill: parent
                        tab: slot.tab as SessionTab
                        remotes: workspace.remotes
                        shown: slot.shown
                        place: workspace.place
                        onBackToHome: workspace.backToHome()
                    }
                }
                Component {
                    id: vncScreen
                    VncSessionScreen {
                        id: vncSession
                        anchors.fill: parent
                        tab: slot.tab as VncSessionTab
                        remotes: workspace.remotes
                        shown: slot.shown
                        pages: workspace.pages
                        onSwitcherRequested: {
                            const dialog = switcherDialog.createObject(vncSession, {remotes: workspace.remotes})
                            if (dialog)
                                dialog.open()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: switcherDialog
        RemoteSwitcher {}
    }
}
