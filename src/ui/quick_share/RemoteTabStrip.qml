pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The strip above the remote screens: the home, one tab per remote session
// (a group of displays for a session with several), and the add tab.
Rectangle {
    id: strip
    objectName: "remote-tab-strip"
    required property Remotes remotes
    readonly property color selectedText: Theme.viewer.text
    readonly property color plainText: Theme.viewer.textMuted

    implicitHeight: 40
    color: Theme.viewer.strip

    component StripTab: AbstractButton {
        id: stripTab
        property bool selected: false
        property string tip: ""
        default property alias contents: tabRow.data
        Accessible.role: Accessible.PageTab
        Accessible.name: objectName
        Accessible.selected: selected
        checkable: false
        height: 32
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        implicitWidth: tabRow.implicitWidth + 20
        hoverEnabled: true
        ToolTip.visible: tip !== "" && hovered
        ToolTip.delay: 400
        ToolTip.text: tip
        background: Rectangle {
            radius: 8
            color: stripTab.selected ? Theme.viewer.tabSelected : stripTab.hovered ? Theme.viewer.tabHovered : "transparent"
        }
        contentItem: Item {
            Row {
                id: tabRow
                anchors.centerIn: parent
                spacing: 6
            }
        }
    }

    component TabLabel: Text {
        property bool selected: false
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        textFormat: Text.PlainText
        font: Theme.font("labelLarge")
        color: selected ? strip.selectedText : strip.plainText
        elide: Text.ElideRight
    }

    component Paused: Row {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        spacing: 4
        PauseMark { anchors.verticalCenter: parent.verticalCenter; size: 8; color: Theme.viewer.paused }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Paused")
            textFormat: Text.PlainText
            font: Theme.font("bodySmall")
            color: Theme.viewer.paused
        }
    }

    component CloseTab: AbstractButton {
        id: closeTab
        required property RemoteTab tab
        required property int index
        property color iconColor: strip.plainText
        objectName: "remote-tab-end-" + index
        readonly property string tip: qsTr("End the remote to %1").arg(tab.title)
        Accessible.name: tip
        width: 20; height: 20
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        hoverEnabled: true
        PlainToolTip {
            visible: closeTab.hovered
            delay: 400
            text: closeTab.tip
        }
        onClicked: strip.remotes.endTab(tab)
        background: Rectangle { radius: 10; color: closeTab.hovered ? Theme.viewer.buttonHovered : "transparent" }
        contentItem: Text {
            text: "✕"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 11
            color: closeTab.iconColor
        }
    }

    Flickable {
        id: tabView
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        contentWidth: tabs.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: tabs
            height: parent.height
            spacing: 4

            StripTab {
                id: homeTab
                objectName: "remote-tab-home"
                selected: strip.remotes.onScreen === null
                onClicked: strip.remotes.show(null)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "⌂"
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    color: homeTab.selected ? strip.selectedText : strip.plainText
                }
                TabLabel { text: qsTr("Home"); selected: strip.remotes.onScreen === null }
            }

            Repeater {
                model: strip.remotes.tabs
                delegate: Row {
                    id: entry
                    required property RemoteTab modelData
                    required property int index
                    readonly property RemoteTab tab: modelData
                    // The joined share's own parts; null for a VNC tab.
                    readonly property SessionTab session: modelData as SessionTab
                    readonly property bool onScreen: strip.remotes.onScreen === tab
                    readonly property var displays: session ? session.displays : []
                    height: tabs.height
                    spacing: 4

                    Rectangle {
                        width: 1; height: 18
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.viewer.divider
                    }

                    // One session, one display, or a VNC connection.
                    StripTab {
                        visible: entry.displays.length < 2
                        objectName: visible ? "remote-tab-" + entry.index : ""
                        selected: entry.onScreen
                        onClicked: strip.remotes.show(entry.tab)
                        TabDot { objectName: "remote-tab-dot-" + entry.index; anchors.verticalCenter: parent.verticalCenter; active: entry.onScreen }
                        TabLabel { text: entry.tab.title; selected: entry.onScreen; width: Math.min(implicitWidth, 180) }
                        VncTag { visible: entry.tab.isVnc; ink: strip.plainText; anchors.verticalCenter: parent.verticalCenter }
                        Paused { objectName: "remote-tab-paused-" + entry.index; visible: !entry.onScreen }
                        CloseTab { tab: entry.tab; index: entry.index }
                    }

                    // A session with several displays.
                    Item {
                        id: group
                        objectName: visible ? "remote-tab-group-" + entry.index : ""
                        visible: entry.displays.length >= 2
                        height: parent.height
                        width: visible ? groupRow.implicitWidth : 0
                        Rectangle {
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 2
                            width: parent.width; height: 2
                            color: Theme.viewer.live
                            opacity: 0.7
                        }
                        Row {
                            id: groupRow
                            height: parent.height
                            spacing: 2
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 6
                                leftPadding: 8
                                rightPadding: 4
                                TabDot { anchors.verticalCenter: parent.verticalCenter; active: entry.onScreen; activeColor: Theme.viewer.liveSoft }
                                TabLabel { text: entry.tab.title; selected: entry.onScreen; width: Math.min(implicitWidth, 160) }
                                Paused { visible: !entry.onScreen }
                                CloseTab { tab: entry.tab; index: entry.index }
                            }
                            Repeater {
                                model: group.visible ? entry.displays : []
                                delegate: StripTab {
                                    id: displayTab
                                    required property var modelData
                                    required property int index
                                    objectName: "remote-tab-" + entry.index + "-display-" + modelData.id
                                    selected: entry.onScreen && entry.session.shownDisplay === modelData.id
                                    onClicked: strip.remotes.showDisplay(entry.tab, modelData.id)
                                    MonitorMark { anchors.verticalCenter: parent.verticalCenter; color: displayTab.selected ? strip.selectedText : strip.plainText }
                                    TabLabel { text: qsTr("Display %1").arg(displayTab.index + 1); selected: displayTab.selected }
                                }
                            }
                        }
                    }
                }
            }

            Item { width: 4; height: 1 }

            StripTab {
                objectName: "remote-tab-add"
                tip: qsTr("Remote another device")
                Accessible.name: tip
                onClicked: strip.remotes.show(null)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "+"
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    color: strip.plainText
                }
            }
        }
    }

    EdgeFades { view: tabView; ground: strip.color }
}
