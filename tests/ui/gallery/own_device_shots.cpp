// Shots of the entry dialog, as the asker shows it: first empty, filled in,
// again after a wrong authenticator code with the password kept, with a
// password in another script; and the name dialog for viewing.

#include <QCoreApplication>
#include <QQuickItem>

#include "gallery.h"
#include "remote_asker.h"

namespace nivor::ui::gallery {

namespace {

const QSize kDialog{520, 720};

QByteArray entry_dialog(const QByteArray& assignments) {
  return "Item { anchors.fill: parent\n"
         "  UnattendedEntryDialog { id: dialog; deviceName: \"Office desktop\"\n" +
         assignments +
         "  }\n"
         "  Component.onCompleted: dialog.open() }";
}

// The message is made once the language is in place.
void open_with_message(QQuickItem* content) {
  QObject* dialog = content->findChild<QObject*>(QStringLiteral("unattended-entry-dialog"));
  if (dialog == nullptr) return;
  dialog->setProperty("message", wrong_totp_text());
}

}  // namespace

QList<Shot> own_device_shots() {
  QList<Shot> shots;
  const char* screen = QT_TRANSLATE_NOOP("Gallery", "Entry without approval");
  shots.append({"entry-dialog", "first", screen, QT_TRANSLATE_NOOP("Gallery", "First ask: nothing typed yet"),
                entry_dialog(""), kDialog, {}});
  shots.append({"entry-dialog", "filled", screen, QT_TRANSLATE_NOOP("Gallery", "Password and a full code typed"),
                entry_dialog("secret: \"correct horse\"; code: \"123456\""), kDialog, {}});
  shots.append({"entry-dialog", "wrong-code", screen,
                QT_TRANSLATE_NOOP("Gallery", "Again after a wrong code, the password kept"),
                entry_dialog("secret: \"correct horse\""), kDialog,
                [](QQuickItem* content, FakeHost&) { open_with_message(content); }});
  shots.append({"entry-dialog", "other-script", screen,
                QT_TRANSLATE_NOOP("Gallery", "A password in another script, shown"),
                entry_dialog("secret: \"รหัสລະຫັດ\"; shown: true; code: \"12345\""), kDialog, {}});
  shots.append({"entry-dialog", "narrow", screen, QT_TRANSLATE_NOOP("Gallery", "A low, narrow window"),
                entry_dialog("secret: \"correct horse\""), QSize(340, 520),
                [](QQuickItem* content, FakeHost&) { open_with_message(content); }});
  shots.append({"viewing-name", "ask", screen, QT_TRANSLATE_NOOP("Gallery", "The name the other side will see"),
                "Item { id: host; anchors.fill: parent\n"
                "  NameAsker { id: asker; host: host }\n"
                "  function ask(title, help) { asker.ask(title, help, \"Desk\", function(name) {}) } }",
                QSize(520, 420), [](QQuickItem* content, FakeHost&) {
                  QQuickItem* host = content->childItems().value(0);
                  if (host == nullptr) return;
                  QMetaObject::invokeMethod(host, "ask", Q_ARG(QVariant, viewing_name_title()),
                                            Q_ARG(QVariant, viewing_name_help()));
                }});
  return shots;
}

}  // namespace nivor::ui::gallery
