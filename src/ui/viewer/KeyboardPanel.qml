pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The row of special keys under the remote picture: hide, the language
// key, the target's modifiers (each with a menu of shortcuts and a hold
// choice) and the plain keys. Key caps are the same in every language.
Item {
    id: panel
    objectName: "typing-row"
    property RemoteKeys keyboard
    property bool targetIsMac: false
    property bool offerCtrlAltDel: false
    property bool offerNextLanguage: false
    signal hide()
    signal ctrlAltDel()
    signal nextLanguage()

    implicitHeight: 54
    readonly property real screenWidth: Window.width > 0 ? Window.width : width
    readonly property alias model: keys
    // The Thai or Lao letter before "/A", by the language of the texts.
    readonly property string languageCap: (Qt.uiLanguage === "lo" ? "\u0E81" : "\u0E01") + "/A"

    // How far up from the window's bottom the row reaches while it shows:
    // the window's message bar shows above it. Worked out once the layout
    // has settled, as the row's place in the window may change after its
    // size.
    function placeReach() {
        Messages.keepClear(panel, panel.visible && Window.window
                           ? Math.max(0, Window.height - panel.mapToItem(null, 0, 0).y) : 0)
    }
    Timer { id: reachLater; interval: 0; onTriggered: panel.placeReach() }
    onVisibleChanged: reachLater.restart()
    onHeightChanged: reachLater.restart()
    onYChanged: reachLater.restart()
    Connections {
        target: panel.parent
        ignoreUnknownSignals: true
        function onYChanged() { reachLater.restart() }
        function onHeightChanged() { reachLater.restart() }
    }
    Connections {
        target: panel.Window.window
        ignoreUnknownSignals: true
        function onHeightChanged() { reachLater.restart() }
    }
    Component.onCompleted: reachLater.restart()
    Component.onDestruction: Messages.keepClear(panel, 0)

    KeyboardPanelModel {
        id: keys
        keyboard: panel.keyboard
        targetIsMac: panel.targetIsMac
        onCtrlAltDelChosen: panel.ctrlAltDel()
        // Driven from here: a popup that closes itself would break a binding.
        onOpenModifierChanged: openModifier !== "" ? menu.open() : menu.close()
    }

    Rectangle { anchors.fill: parent; color: Theme.colors.surfaceRaised }
    Rectangle { width: parent.width; height: 1; color: Theme.colors.hairline }

    Flickable {
        id: capsView
        anchors.fill: parent
        contentWidth: Math.max(width, capsRow.implicitWidth + 12)
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Row {
            id: capsRow
            spacing: 6
            x: Math.max(6, (parent.width - implicitWidth) / 2)
            anchors.verticalCenter: parent.verticalCenter
            KeyCap {
                objectName: "typing-hide"
                Accessible.name: qsTr("Hide keyboard")
                text: "⌨ ▾"
                onClicked: { keys.closeMenu(); panel.hide() }
            }
            KeyCap {
                objectName: "typing-language"
                visible: panel.offerNextLanguage
                Accessible.name: qsTr("Switch language")
                text: panel.languageCap
                onClicked: { keys.closeMenu(); panel.nextLanguage() }
            }
            Repeater {
                model: keys.modifiers
                delegate: KeyCap {
                    required property var modelData
                    objectName: "typing-key-" + modelData.label
                    Accessible.name: qsTr("%1 shortcuts").arg(modelData.label)
                    text: modelData.label + " ›"
                    lit: keys.held.indexOf(modelData.label) >= 0 || keys.openModifier === modelData.label
                    onClicked: keys.tapModifier(modelData.label)
                }
            }
            Repeater {
                model: keys.plainKeys
                delegate: KeyCap {
                    required property var modelData
                    required property int index
                    objectName: "typing-key-" + modelData.label
                    Accessible.name: modelData.label
                    text: modelData.label
                    onClicked: keys.pressPlain(index)
                }
            }
        }
    }
    EdgeFades { view: capsView; ground: Theme.colors.surfaceRaised }

    Popup {
        id: menu
        objectName: "typing-shortcuts"
        readonly property int columns: panel.screenWidth < 600 ? 3 : 4
        closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape
        onClosed: keys.closeMenu()
        padding: 8
        width: Math.min(panel.screenWidth - 16, columns * 132 + 16)
        x: 8
        y: -8 - height
        readonly property real tileWidth: (width - 16 - (columns - 1) * 8) / columns
        background: Rectangle {
            radius: Theme.measures.cardRadius
            color: Theme.colors.surfaceRaised
            border.width: 1; border.color: Theme.colors.outline
        }
        contentItem: Grid {
            columns: menu.columns
            spacing: 8
            ShortcutTile {
                objectName: "typing-hold-" + keys.openModifier
                width: menu.tileWidth
                lit: true
                title: qsTr("Hold %1").arg(menu.shortLabel)
                caption: qsTr("With the next key")
                onClicked: keys.hold(keys.openModifier)
            }
            Repeater {
                model: keys.shortcuts
                delegate: ShortcutTile {
                    required property var modelData
                    required property int index
                    visible: !modelData.special || panel.offerCtrlAltDel
                    objectName: "typing-shortcut-" + modelData.label
                    width: menu.tileWidth
                    title: modelData.label
                    caption: modelData.translated ? qsTranslate("KeyboardPanel", modelData.caption) : modelData.caption
                    onClicked: keys.sendShortcut(keys.openModifier, index)
                }
            }
        }
        readonly property string shortLabel: {
            const list = keys.modifiers
            for (let i = 0; i < list.length; ++i) if (list[i].label === keys.openModifier) return list[i].short
            return ""
        }
    }

    component KeyCap: AbstractButton {
        id: cap
        property bool lit: false
        height: 40
        width: Math.max(48, capText.implicitWidth + 20)
        contentItem: Text {
            id: capText
            text: cap.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font: Theme.font("buttonText")
            fontSizeMode: Text.HorizontalFit; minimumPixelSize: 9
            color: cap.lit ? Theme.colors.onAccent : Theme.colors.text
        }
        background: Rectangle {
            radius: 10
            color: cap.lit ? Theme.colors.primary : cap.down ? Theme.colors.surfaceMuted : Theme.colors.surface
            border.width: 1; border.color: cap.lit ? Theme.colors.primary : Theme.colors.outline
        }
    }

    component ShortcutTile: AbstractButton {
        id: tile
        property bool lit: false
        property string title
        property string caption
        // Room for the title and two caption lines, so a long caption wraps
        // at the smallest text size instead of shrinking below it.
        height: 14 + titleText.implicitHeight + 2 * captionFont.height
        Accessible.name: title
        Accessible.description: caption
        background: Rectangle {
            radius: 12
            color: tile.lit ? Theme.colors.accentSoft : tile.down ? Theme.colors.surfaceMuted : Theme.colors.surface
            border.width: 1; border.color: tile.lit ? Theme.colors.accentSoftBorder : Theme.colors.hairline
        }
        FontMetrics { id: captionFont; font: Theme.font("bodySmall") }
        contentItem: Column {
            topPadding: 6
            Text {
                id: titleText
                x: 8; width: tile.width - 16
                text: tile.title
                textFormat: Text.PlainText
                font: Theme.font("labelLarge")
                fontSizeMode: Text.HorizontalFit; minimumPixelSize: 9
                color: Theme.colors.text
            }
            Text {
                x: 8; width: tile.width - 16
                text: tile.caption
                textFormat: Text.PlainText
                font: Theme.font("bodySmall")
                wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
                color: Theme.colors.textMuted
            }
        }
    }
}
