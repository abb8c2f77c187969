/*
 * Gives the share pages a flow that holds still: the test writes its state as properties, and the
 * page reads it back through the overridden getters. Operations the page calls are appended to
 * `calls` as text, and apart from the two permission setters they leave the state alone. A single
 * `changed` signal serves the properties declared here, so each recorded call also makes the page
 * read them again. share_page_qml builds the scene around such a flow, and sample_photo supplies a
 * picture for a requester.
 */
#pragma once

// A share flow for the share page's tests and gallery: the flow's fields as
// the test sets them, and the operations called recorded.

#include <QByteArray>
#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqml.h>

#include "share_flow.h"

namespace nivor::ui::testing {

// The share pages' flow with its fields written by the test: assignments in
// QML ("stage: 2; control: true") or setProperty. It records the operations
// called in `calls`; setControl and setClipboard also change the field.
class FakeShareFlow : public nivor::ui::ShareFlowBase {
  Q_OBJECT
  // A number, so that QML can assign the stage as one ("stage: 2").
  Q_PROPERTY(int stage MEMBER stage_ NOTIFY changed)
  Q_PROPERTY(QString name MEMBER name_ NOTIFY changed)
  Q_PROPERTY(bool fromAccount MEMBER from_account_ NOTIFY changed)
  Q_PROPERTY(QString code MEMBER code_ NOTIFY changed)
  Q_PROPERTY(bool codeFailed MEMBER code_failed_ NOTIFY changed)
  Q_PROPERTY(bool codeVoided MEMBER code_voided_ NOTIFY changed)
  Q_PROPERTY(QVariant requester MEMBER requester_ NOTIFY changed)
  Q_PROPERTY(QString requesterStaffName MEMBER staff_name_ NOTIFY changed)
  Q_PROPERTY(bool control MEMBER control_ NOTIFY changed)
  Q_PROPERTY(bool clipboard MEMBER clipboard_ NOTIFY changed)
  Q_PROPERTY(bool controlSetup MEMBER control_setup_ NOTIFY changed)
  Q_PROPERTY(nivor::ui::ControlCheckNames::Value controlCheck MEMBER control_check_ NOTIFY changed)
  Q_PROPERTY(QString controlProblem MEMBER control_problem_ NOTIFY changed)
  Q_PROPERTY(bool controlSettings MEMBER control_settings_ NOTIFY changed)
  Q_PROPERTY(QString controlFix MEMBER control_fix_ NOTIFY changed)
  Q_PROPERTY(bool busy MEMBER busy_ NOTIFY changed)
  Q_PROPERTY(QString path MEMBER path_ NOTIFY changed)
  Q_PROPERTY(QDateTime startedAt MEMBER started_at_ NOTIFY changed)
  Q_PROPERTY(bool stopping MEMBER stopping_ NOTIFY changed)
  Q_PROPERTY(QString link MEMBER link_ NOTIFY changed)
  Q_PROPERTY(int secondsLeft MEMBER seconds_left_ NOTIFY changed)
  Q_PROPERTY(nivor::ui::SessionFiles* files MEMBER files_ NOTIFY changed)
  Q_PROPERTY(QStringList calls MEMBER calls_ NOTIFY changed)

 public:
  using ShareFlowBase::ShareFlowBase;

  // Once, before the first scene: the type is FakeFlow in the module.
  static void register_type() {
    // The initializer of a local static runs on the first call only, so share_page_qml can call
    // this for every scene without registering the type again.
    static const int type = qmlRegisterType<FakeShareFlow>("Nivor.Ui", 1, 0, "FakeFlow");
    (void)type;
  }

  // Only recorded: the stage does not move on by itself, so a test that wants the next step sets
  // `stage` after checking the call. start("Anong") leaves "start:Anong" in `calls`.
  void start(const QString& typedName) override { note(QStringLiteral("start:") + typedName); }
  void renew(const QString& name) override { note(QStringLiteral("renew:") + name); }
  void requestCodeAgain() override { note(QStringLiteral("requestCodeAgain")); }
  void setControl(bool value) override {
    // The field changes before note() emits `changed`, so bindings that run on the signal read the
    // new value. A direct assignment like this one emits nothing by itself, unlike a write through
    // the property.
    control_ = value;
    note(QStringLiteral("setControl:") + QLatin1String(value ? "true" : "false"));
  }
  void setClipboard(bool value) override {
    clipboard_ = value;
    note(QStringLiteral("setClipboard:") + QLatin1String(value ? "true" : "false"));
  }
  void approve() override { note(QStringLiteral("approve")); }
  void reject() override { note(QStringLiteral("reject")); }
  void stop() override { note(QStringLiteral("stop")); }
  void checkControlSetup() override { note(QStringLiteral("checkControlSetup")); }
  void openControlSettings() override { note(QStringLiteral("openControlSettings")); }
  bool sendLink() override {
    note(QStringLiteral("sendLink"));
    // Reports success every time, so the page follows the path of a link that was sent.
    return true;
  }
  // Passes through setClipboard, so it is recorded as "setClipboard:true" or "setClipboard:false"
  // and cannot be told apart from a direct call.
  void setSharedClipboard(bool open) override { setClipboard(open); }

  // The number is cast without a range check, so a test has to assign one that ShareStage defines.
  ShareStage stage() const override { return static_cast<ShareStage>(stage_); }
  QString name() const override { return name_; }
  bool fromAccount() const override { return from_account_; }
  QString code() const override { return code_; }
  // Derived from the code itself, so a test shows or hides the code by setting `code` alone.
  bool hasCode() const override { return !code_.isEmpty(); }
  bool codeFailed() const override { return code_failed_; }
  bool codeVoided() const override { return code_voided_; }
  QVariant requester() const override { return requester_; }
  QString requesterStaffName() const override { return staff_name_; }
  bool control() const override { return control_; }
  bool clipboard() const override { return clipboard_; }
  bool controlSetup() const override { return control_setup_; }
  ControlCheck controlCheck() const override { return control_check_; }
  QString controlProblem() const override { return control_problem_; }
  bool controlSettings() const override { return control_settings_; }
  QString controlFix() const override { return control_fix_; }
  bool busy() const override { return busy_; }
  QString path() const override { return path_; }
  QDateTime startedAt() const override { return started_at_; }
  bool stopping() const override { return stopping_; }
  QString link() const override { return link_; }
  // A null date whatever the test sets; the remaining time is steered through `secondsLeft`.
  QDateTime expiresAt() const override { return {}; }
  int secondsLeft() const override { return seconds_left_; }
  // The session's clipboard follows the request's fields.
  bool clipboardPossible() const override { return control_; }
  // Shares its field with clipboard(), so setClipboard changes the request's choice and the
  // session's state together.
  bool clipboardOpen() const override { return clipboard_; }
  SessionFiles* files() const override { return files_; }

 private:
  // Appends first and signals second, so a handler of `changed` already sees the call. Repeated
  // calls are kept: setControl(true) twice leaves two entries.
  void note(const QString& call) {
    calls_.append(call);
    emit changed();
  }

  // Kept as an int to match the property's type; stage() turns it back into the enum.
  int stage_ = ShareStage::Waiting;
  QString name_ = QStringLiteral("Somchai K.");
  bool from_account_ = false;
  QString code_;
  bool code_failed_ = false;
  bool code_voided_ = false;
  // An invalid QVariant until the test sets one, which QML reads as undefined.
  QVariant requester_;
  QString staff_name_;
  bool control_ = false;
  bool clipboard_ = false;
  bool control_setup_ = false;
  ControlCheck control_check_ = ControlCheck::Ready;
  QString control_problem_;
  bool control_settings_ = false;
  QString control_fix_;
  bool busy_ = false;
  QString path_;
  QDateTime started_at_;
  bool stopping_ = false;
  QString link_ = QStringLiteral("https://nivor.app/j/7Qf2kX9pLm4ZrT8wYc3vNb");
  int seconds_left_ = -1;
  // Not owned: nothing here deletes it, so the test keeps the object alive for as long as the page
  // may read it. It stays null unless assigned.
  SessionFiles* files_ = nullptr;
  QStringList calls_;
};

// `assignments` are extra QML lines ("stage: 2; control: true") applied to
// the fake; it is the page's `flow`.
// `view` is SharePage or ShareFlowPanel.
inline QByteArray share_page_qml(const QByteArray& assignments, const QByteArray& page_extra = {},
                                 const QByteArray& view = "SharePage") {
  // Has to happen before the returned text is loaded, since that text names the type FakeFlow.
  FakeShareFlow::register_type();
  // The pieces are pasted in as they are, so each must be valid QML at its place: `page_extra`
  // among the page's own properties, `assignments` inside the flow's braces. The text has no
  // import lines, so the caller has to put them in front. The two object names let a test find the
  // page and the flow in the loaded scene.
  return R"(Item {
    anchors.fill: parent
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
    // A gradient, so that the picture is not one flat colour. At the default side of 96, red runs
    // from 40 to 135 and green from 90 to 137, with blue fixed at 160. qRgb keeps only the low
    // eight bits, so a side above 216 makes red wrap round to 0.
    for (int x = 0; x < side; ++x) image.setPixel(x, y, qRgb(40 + x, 90 + y / 2, 160));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // The buffer writes straight into `bytes` and has to be open for writing before the image is
  // saved to it.
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes;
}

}  // namespace nivor::ui::testing
