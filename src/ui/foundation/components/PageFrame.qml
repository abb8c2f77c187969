import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The standard page: header, optional subtitle, the body and the actions,
// centred and at most contentWidth wide. Wide (at least 720): the actions
// follow the body (inside one card with `card`); narrow, or with
// `fixedActions`: the body scrolls and the actions stay below it. Body and
// action children should take `width: parent.width`.
Rectangle {
    id: frame
    property string title
    property string subtitle
    property bool back
    property real contentWidth: Theme.measures.contentWidth
    property bool card
    // The actions stay in sight below the body at every width, for a page
    // whose body may be longer than the window.
    property bool fixedActions: false
    default property alias body: bodyColumn.data
    property alias actions: actionsColumn.data
    // Back button: asks this stack to close the page (which may refuse).
    property var stack: StackView.view

    // Pops pages until the first one (the home) is on top.
    function backToHome() {
        if (stack && stack.depth > 1)
            stack.pop(null)
    }

    readonly property bool wide: width >= Theme.measures.wideFrom
    readonly property real sideMargin: Math.max(wide ? Theme.measures.sideMarginWide : Theme.measures.sideMarginNarrow, (width - contentWidth) / 2)
    readonly property bool hasActions: {
        for (let i = 0; i < actionsColumn.children.length; ++i) {
            if (actionsColumn.children[i].visible)
                return true
        }
        return false
    }
    readonly property bool cardShown: wide && card
    // How far the fixed actions of the narrow layout reach up from the
    // bottom edge, the gap above them included; 0 when the actions follow
    // the body. The window's message bar stays above it.
    readonly property real actionsHeight: bottomActions.height > 0 ? bottomActions.height + bottomActions.anchors.bottomMargin : 0
    // Wide pages keep their actions after the body, unless they are fixed.
    readonly property bool actionsInline: wide && !fixedActions

    color: Theme.colors.background

    Flickable {
        id: scroller
        anchors {
            top: parent.top; left: parent.left; right: parent.right
            bottom: frame.actionsInline || !frame.hasActions ? parent.bottom : bottomActions.top
        }
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: frame.sideMargin
            y: 20
            width: frame.width - 2 * frame.sideMargin
            spacing: Theme.measures.sectionGap

            PageHeader {
                id: header
                width: parent.width
                title: frame.title
                back: frame.back && frame.stack !== null && frame.stack !== undefined && frame.stack.depth > 1
                onBackClicked: frame.stack.pop()
            }
            NivorText {
                id: subtitle
                width: parent.width
                visible: frame.subtitle !== ""
                color: Theme.colors.textMuted
                text: frame.subtitle
            }
            Rectangle {
                id: box
                width: parent.width
                height: boxColumn.implicitHeight + 2 * pad
                readonly property real pad: frame.cardShown ? 20 : 0
                radius: Theme.measures.cardRadius
                color: frame.cardShown ? Theme.colors.surface : "transparent"
                border.width: frame.cardShown ? 1 : 0
                border.color: Theme.colors.hairline
                Column {
                    id: boxColumn
                    x: box.pad
                    y: box.pad
                    width: box.width - 2 * box.pad
                    spacing: Theme.measures.sectionGap
                    Column {
                        id: bodyColumn
                        width: parent.width
                        spacing: Theme.measures.sectionGap
                    }
                    // Always visible: the actions' own visibility decides
                    // whether there are any (hasActions).
                    Item {
                        id: inlineActions
                        width: parent.width
                        height: frame.actionsInline && frame.hasActions ? actionsColumn.implicitHeight : 0
                    }
                }
            }
        }
    }
    Item {
        id: bottomActions
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: frame.sideMargin; rightMargin: frame.sideMargin; bottomMargin: 16 }
        height: !frame.actionsInline && frame.hasActions ? actionsColumn.implicitHeight + 12 : 0
        clip: true
    }
    Column {
        id: actionsColumn
        objectName: "page-actions"
        parent: frame.actionsInline ? inlineActions : bottomActions
        y: frame.actionsInline ? 0 : 12
        width: parent.width
        spacing: Theme.measures.buttonGap
    }
}
