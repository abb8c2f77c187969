import QtQuick
import QtQuick.Window
import Nivor.Ui

// The remote picture: the executable's video texture in a box of the
// picture's aspect ratio. sizeCallback(width, height) gets the box's size in
// physical pixels whenever it changes.
Item {
    id: root
    objectName: "frame-view"
    property real aspectRatio: 16 / 9
    property var sizeCallback: null
    property var _reported: null
    property Item _texture: null

    onSizeCallbackChanged: { _reported = null; _report() }
    Component.onCompleted: { FrameTexture.lookUp(); _show() }

    LoadingMark {
        anchors.centerIn: parent
        visible: FrameTexture.looking
        kind: LoadingKind.Working
        size: 40
    }

    NivorText {
        objectName: "frame-view-unavailable"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        horizontalAlignment: Text.AlignHCenter
        visible: FrameTexture.looked && !FrameTexture.available
        text: qsTr("This platform can't show the picture yet")
        color: Theme.colors.textMuted
    }

    Item {
        id: box
        objectName: "frame-view-box"
        visible: FrameTexture.available
        anchors.centerIn: parent
        readonly property real ratio: root.aspectRatio > 0 ? root.aspectRatio : 16 / 9
        width: Math.min(root.width, root.height * ratio)
        height: width / ratio
        // Once per layout: width and height change one after the other.
        onWidthChanged: Qt.callLater(root._report) // qmllint disable type
        onHeightChanged: Qt.callLater(root._report) // qmllint disable type
        onVisibleChanged: Qt.callLater(root._report) // qmllint disable type
    }

    Connections {
        target: FrameTexture
        function onChanged() { root._show() }
    }
    Component.onDestruction: if (_texture) _texture.destroy()

    function _show() {
        if (!FrameTexture.available || _texture) return
        // The texture item belongs to the executable; looked up by name so
        // this module does not depend on it.
        try {
            _texture = Qt.createQmlObject(
                "import Nivor.Shell 1.0\nExternalTexture { anchors.fill: parent }", box, "FrameView.texture")
            _texture.textureId = FrameTexture.textureId
        } catch (e) {
            console.warn("ui: no texture item to show the picture: " + e)
        }
        _report()
    }

    function _report() {
        if (!sizeCallback || !box.visible) return
        const ratio = Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        const size = [Math.round(box.width * ratio), Math.round(box.height * ratio)]
        if (_reported && _reported[0] === size[0] && _reported[1] === size[1]) return
        _reported = size
        sizeCallback(size[0], size[1]) // qmllint disable type
    }
}
