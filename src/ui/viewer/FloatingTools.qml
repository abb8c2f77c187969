pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// A movable circle over the remote picture that opens a bar of the
// screen's tools, with a "more" panel for the rest and the details.
Item {
    id: root
    // The screen's content, drawn under the tools.
    default property alias content: contentLayer.data
    property ViewerStatus status
    property list<ViewerTool> tools
    // Built at the bottom of the "more" panel; null: none.
    property Component details: null
    property ViewerCirclePlace place
    property real insetLeft: 0
    property real insetTop: 0
    property real insetRight: 0
    property real insetBottom: 0
    signal opening()   // the closed circle was tapped, before the bar opens
    signal endRemote()

    property bool open: false
    property bool moreOpen: false
    property bool dragging: false
    property point dragAt: Qt.point(0, 0)
    property bool animate: false
    property date now: new Date()

    readonly property var barTools: {
        let list = []
        for (let i = 0; i < tools.length; ++i) if (tools[i].inBar) list.push(tools[i])
        return list
    }
    readonly property var moreTools: {
        let list = []
        for (let i = 0; i < tools.length; ++i) if (!tools[i].inBar) list.push(tools[i])
        return list
    }
    readonly property bool showMore: details !== null || moreTools.length > 0
    readonly property bool anyFlagged: {
        for (let i = 0; i < tools.length; ++i) if (tools[i].flagged) return true
        return false
    }
    readonly property bool onRight: place ? place.onRight : true
    // The place's side and height are handed in, unused, so that the
    // bindings below follow them (a compiled binding drops reads whose value
    // goes unused).
    function restAt(onRight, heightShare) { return place.rest(width, height, insetLeft, insetTop, insetRight, insetBottom) }
    function barAt(onRight, x, y) { return place.bar(x, y, barTools.length + (showMore ? 1 : 0), width, height) }
    function moreAt(onRight, bar, height) { return place.more(bar, height) }
    readonly property point rest: place ? restAt(place.onRight, place.heightShare)
                                        : Qt.point(width - insetRight - 68, height * 0.62 - 28)
    // The height the panels may take: they end above the window's message
    // bar while it shows (this layer need not end at the window's bottom).
    // Worked out once the layout has settled, as the layer's place in the
    // window may change after its height.
    property real freeHeight: height
    function placeFree() {
        const reach = Messages.barReach
        freeHeight = reach > 0 && Window.window
                ? Math.max(0, Math.min(height, mapFromItem(null, 0, Window.height - reach).y)) : height
    }
    Timer { id: freeLater; interval: 0; onTriggered: root.placeFree() }
    onHeightChanged: freeLater.restart()
    Connections {
        target: Messages
        function onBarReachChanged() { freeLater.restart() }
    }
    readonly property point circleAt: dragging ? dragAt : rest
    readonly property rect barRect: place ? barAt(place.onRight, circleAt.x, circleAt.y)
                                          : Qt.rect(0, 0, 0, 0)
    readonly property string controlText: !status || status.canControl === undefined ? ""
                                          : status.canControl ? qsTr("Can control") : qsTr("View only")
    readonly property string runningTime: status ? status.runningTime(now) : ""

    function close() { open = false; moreOpen = false }
    function use(tool) { close(); tool.used() }

    Component.onCompleted: if (place) place.load()
    onPlaceChanged: if (place) place.load()

    // The running time shows only in the open bar and the circle's tooltip:
    // the clock ticks only then, so a still share redraws nothing.
    readonly property bool timeShown: root.visible && (root.open || circleArea.containsMouse)
    onTimeShownChanged: if (timeShown) root.now = new Date()
    Timer {
        interval: 1000; repeat: true; running: root.timeShown
        onTriggered: root.now = new Date()
    }

    Item { id: contentLayer; anchors.fill: parent }

    MouseArea {
        objectName: "viewer-tools-barrier"
        anchors.fill: parent
        visible: root.open
        onClicked: root.close()
    }

    // The circle.
    Rectangle {
        id: circle
        objectName: "viewer-tools"
        Accessible.role: Accessible.Button
        Accessible.name: root.open ? qsTr("Fold back into the circle") : qsTr("Tools")
        width: 56; height: 56; radius: 28
        x: root.circleAt.x; y: root.circleAt.y
        color: root.open ? Qt.darker(Theme.colors.primary, 1.35) : Theme.colors.primary
        Behavior on x { enabled: root.animate; NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
        Behavior on y {
            enabled: root.animate
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic; onRunningChanged: if (!running) root.animate = false }
        }
        NivorLogo { anchors.centerIn: parent; size: 34 }
        Rectangle { width: 12; height: 12; radius: 6; x: 42; y: 2; color: Theme.colors.success; border.width: 2; border.color: Theme.colors.surface }
        Rectangle {
            objectName: "viewer-tools-flag"
            visible: root.anyFlagged && !root.open
            width: 12; height: 12; radius: 6; x: 2; y: 42
            color: Theme.colors.warning; border.width: 2; border.color: Theme.colors.surface
        }
        MouseArea {
            id: circleArea
            anchors.fill: parent
            hoverEnabled: true
            property point pressAt
            property bool moved: false
            onPressed: (m) => { pressAt = Qt.point(m.x, m.y); moved = false }
            onPositionChanged: (m) => {
                if (!pressed) return
                const dx = m.x - pressAt.x, dy = m.y - pressAt.y
                if (!root.dragging) {
                    if (Math.abs(dx) < 6 && Math.abs(dy) < 6) return
                    root.dragAt = root.circleAt
                    root.dragging = true
                    moved = true
                }
                root.dragAt = root.place.drag(root.dragAt.x, root.dragAt.y, dx, dy, root.width, root.height)
            }
            function finish() {
                if (!root.dragging) return
                root.animate = true
                root.place.drop(root.dragAt.x, root.dragAt.y, root.width, root.height)
                root.dragging = false
            }
            onReleased: finish()
            onCanceled: finish()
            onClicked: {
                if (moved) return
                if (root.open) { root.close(); return }
                root.opening()
                root.open = true
            }
        }
        // Carries the peer's name.
        PlainToolTip {
            visible: circleArea.containsMouse && !root.open && !root.dragging
            delay: 300
            y: -height - 6
            text: root.status ? root.status.peerName + (root.controlText !== "" ? " · " + root.controlText : "")
                                + " · " + root.runningTime : ""
        }
    }

    // The bar.
    Rectangle {
        id: bar
        objectName: "viewer-tools-bar"
        visible: root.open
        x: root.barRect.x; y: root.barRect.y
        width: root.barRect.width; height: root.barRect.height
        radius: 18
        color: Theme.colors.surfaceRaised
        border.width: 1; border.color: Theme.colors.outline
        Flickable {
            anchors.fill: parent
            contentHeight: barColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: barColumn
                width: parent.width
                topPadding: 10; bottomPadding: 10
                Column {
                    width: parent.width
                    height: 58
                    spacing: 2
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 4
                        Rectangle { width: 7; height: 7; radius: 3.5; color: Theme.colors.success; anchors.verticalCenter: parent.verticalCenter }
                        NivorText { text: root.runningTime; textStyle: "labelLarge"; wrapMode: Text.NoWrap }
                    }
                    NivorText {
                        visible: root.controlText !== ""
                        width: parent.width - 4; x: 2
                        horizontalAlignment: Text.AlignHCenter
                        text: root.controlText; textStyle: "bodySmall"
                        fontSizeMode: Text.HorizontalFit; minimumPixelSize: 8
                        wrapMode: Text.NoWrap
                    }
                }
                Repeater {
                    model: root.barTools
                    delegate: ToolButton {
                        id: barTool
                        required property var modelData
                        objectName: modelData.key
                        Accessible.name: modelData.label
                        width: 64; height: 52
                        onClicked: root.use(modelData)
                        ToolTip.visible: hovered
                        ToolTip.delay: 300
                        ToolTip.text: modelData.label
                        contentItem: ViewerToolMark { tool: barTool.modelData; showFlag: barTool.modelData.count === undefined }
                        background: Rectangle { radius: 12; anchors.fill: parent; anchors.margins: 4; color: barTool.down ? Theme.colors.surfaceMuted : "transparent" }
                    }
                }
                ToolButton {
                    objectName: "viewer-more"
                    visible: root.showMore
                    Accessible.name: qsTr("More")
                    width: 64; height: 52
                    onClicked: root.moreOpen = !root.moreOpen
                    ToolTip.visible: hovered; ToolTip.delay: 300; ToolTip.text: qsTr("More")
                    contentItem: NivorText { text: "•••"; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; textStyle: "titleMedium"; color: root.moreOpen ? Theme.colors.accentStrong : Theme.colors.text }
                    background: Rectangle { radius: 12; anchors.fill: parent; anchors.margins: 4; color: root.moreOpen ? Theme.colors.accentSoft : "transparent" }
                }
                Item {
                    width: parent.width; height: 17
                    Rectangle { anchors.centerIn: parent; width: 36; height: 1; color: Theme.colors.hairline }
                }
                Item {
                    width: parent.width; height: 46
                    Button {
                        id: endButton
                        objectName: "viewer-end"
                        Accessible.name: qsTr("End remote")
                        anchors.centerIn: parent
                        width: 44; height: 44
                        onClicked: { root.close(); root.endRemote() }
                        ToolTip.visible: hovered; ToolTip.delay: 300; ToolTip.text: qsTr("End remote")
                        contentItem: Text { text: "✕"; color: Theme.viewer.text; font.pixelSize: 18; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                        background: Rectangle { radius: 22; color: endButton.down ? Qt.darker(Theme.colors.danger, 1.15) : Theme.colors.danger }
                    }
                }
            }
        }
    }

    // The "more" panel.
    Item {
        readonly property rect span: root.place ? root.moreAt(root.place.onRight, root.barRect, root.freeHeight) : Qt.rect(0, 0, 0, 0)
        x: span.x; y: span.y; width: span.width; height: span.height
        visible: root.open && root.moreOpen
        Rectangle {
            objectName: "viewer-more-panel"
            width: parent.width
            height: Math.min(parent.height, moreColumn.implicitHeight + 32)
            anchors.verticalCenter: parent.verticalCenter
            radius: 18
            color: Theme.colors.surfaceRaised
            border.width: 1; border.color: Theme.colors.outline
            Flickable {
                id: moreView
                anchors.fill: parent; anchors.margins: 16
                contentHeight: moreColumn.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: moreColumn
                    width: parent.width
                    spacing: 16
                    Grid {
                        id: grid
                        visible: root.moreTools.length > 0
                        columns: 3; columnSpacing: 10; rowSpacing: 10
                        readonly property real tileWidth: (width - 20) / 3
                        width: parent.width
                        Repeater {
                            model: root.moreTools
                            delegate: ViewerToolTile { required property var modelData; tool: modelData; width: grid.tileWidth; onClicked: root.use(modelData) }
                        }
                    }
                    // Not a Loader: Qt 6.4's Loader refuses a component
                    // bound to the file that declares it. As a Loader would,
                    // the details take the column's width. Made only while
                    // the panel shows: their figures change with every few
                    // pictures, and hidden they would be worked out for
                    // nobody.
                    Repeater {
                        model: root.details !== null && root.open && root.moreOpen ? 1 : 0
                        delegate: root.details
                        onItemAdded: (index, item) => item.width = Qt.binding(() => moreColumn.width)
                    }
                }
            }
            // A row cut at the panel's edge reads as one that scrolls.
            EdgeFades { objectName: "viewer-more-fades"; view: moreView; vertical: true; ground: Theme.colors.surfaceRaised }
        }
    }
}
