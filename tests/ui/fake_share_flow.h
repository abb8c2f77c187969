#pragma once

// A share flow for the share page's tests and gallery: a QML object with the
// flow's properties and operations, which records the operations called.

#include <QByteArray>
#include <QBuffer>
#include <QImage>

namespace nivor::ui::testing {

// `assignments` are extra QML lines ("stage: 2; control: true") applied to
// the fake; it is the page's `flow`.
// `view` is SharePage or ShareFlowPanel.
inline QByteArray share_page_qml(const QByteArray& assignments, const QByteArray& page_extra = {},
                                 const QByteArray& view = "SharePage") {
  return R"(Item {
    anchors.fill: parent
    component FakeFlow: QtObject {
        property int stage: 1
        property string name: "Somchai K."
        property bool fromAccount: false
        property string code: ""
        readonly property bool hasCode: code !== ""
        property bool codeFailed: false
        property bool codeVoided: false
        property var requester: null
        property string requesterStaffName: ""
        property bool control: false
        property bool clipboard: false
        property bool controlSetup: false
        property string controlCheck: "ready"
        property string controlProblem: ""
        property string controlFix: ""
        property bool controlSettings: false
        property bool busy: false
        property string path: ""
        property var startedAt: undefined
        property bool stopping: false
        property string link: "https://nivor.app/j/7Qf2kX9pLm4ZrT8wYc3vNb"
        property int secondsLeft: -1
        property QtObject files: null
        property var calls: []
        signal changed()
        function note(call) { calls = calls.concat([call]) }
        function start(typedName) { note("start:" + typedName) }
        function renew(name) { note("renew:" + name) }
        function requestCodeAgain() { note("requestCodeAgain") }
        function setControl(value) { note("setControl:" + value); control = value }
        function setClipboard(value) { note("setClipboard:" + value); clipboard = value }
        function approve() { note("approve") }
        function reject() { note("reject") }
        function stop() { note("stop") }
        function checkControlSetup() { note("checkControlSetup") }
        function openControlSettings() { note("openControlSettings") }
    }
    )" + view + R"( {
        objectName: "share-page-under-test"
        width: parent.width
        height: parent.height
        )" + page_extra + R"(
        flow: FakeFlow {
            objectName: "fake-flow"
            )" + assignments + R"(
        }
    }
})";
}

// A small JPEG portrait for requesters.
inline QByteArray sample_photo(int side = 96) {
  QImage image(side, side, QImage::Format_RGB32);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) image.setPixel(x, y, qRgb(40 + x, 90 + y / 2, 160));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes;
}

}  // namespace nivor::ui::testing
