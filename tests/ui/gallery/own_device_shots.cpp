// Shots of the entry dialog, as the asker shows it: first empty, filled in,
// again after a wrong authenticator code with the password kept, with a
// password in another script; and the name dialog for viewing.

#include <QCoreApplication>
#include <QQuickItem>

#include "gallery.h"
#include "remote_asker.h"

namespace nivor::ui::gallery {

namespace {

// The usual size for the entry dialog; the narrow shot sets its own.
const QSize kDialog{520, 720};

// Each call of `open` creates a new dialog. The properties are given at creation, so they are in
// place before the dialog opens.
const QByteArray kDialogHost =
    "Item { id: host; anchors.fill: parent\n"
    "  function open(props) { const d = dialog.createObject(host, props); d.open() }\n"
    "  Component { id: dialog; UnattendedEntryDialog {} } }";

// Opens the dialog once the window is there; the message is made once the
// language is in place.
std::function<void(QQuickItem*, FakeHost&)> open_dialog(QVariantMap props, bool wrong_code = false) {
  // Captured by value, because the function runs long after open_dialog() has returned.
  return [props, wrong_code](QQuickItem* content, FakeHost&) {
    // The captured map is const inside the lambda, so the additions go into a copy.
    QVariantMap with = props;
    with.insert(QStringLiteral("deviceName"), QStringLiteral("Office desktop"));
    if (wrong_code) with.insert(QStringLiteral("message"), wrong_totp_text());
    // `value(0)` gives null for an empty list, where indexing would not be allowed. The first
    // child is the root item of the QML text.
    QQuickItem* host = content->childItems().value(0);
    if (host == nullptr) return;
    // Parameters of a QML function without types are QVariants, so the argument must be passed as
    // exactly that.
    QMetaObject::invokeMethod(host, "open", Q_ARG(QVariant, with));
  };
}

}  // namespace

QList<Shot> own_device_shots() {
  QList<Shot> shots;
  // The macro marks the text for translation but returns it unchanged; the lookup happens later.
  const char* screen = QT_TRANSLATE_NOOP("Gallery", "Entry without approval");
  shots.append({"entry-dialog", "first", screen, QT_TRANSLATE_NOOP("Gallery", "First ask: nothing typed yet"),
                kDialogHost, kDialog, open_dialog({})});
  // Six digits make the code complete, unlike the five in the other-script shot below.
  shots.append({"entry-dialog", "filled", screen, QT_TRANSLATE_NOOP("Gallery", "Password and a full code typed"),
                kDialogHost, kDialog, open_dialog({{"secret", "correct horse"}, {"code", "123456"}})});
  shots.append({"entry-dialog", "wrong-code", screen,
                QT_TRANSLATE_NOOP("Gallery", "Again after a wrong code, the password kept"),
                kDialogHost, kDialog, open_dialog({{"secret", "correct horse"}}, true)});
  // `shown` makes the password readable, so the picture shows whether its letters are drawn
  // properly.
  shots.append({"entry-dialog", "other-script", screen,
                QT_TRANSLATE_NOOP("Gallery", "A password in another script, shown"),
                kDialogHost, kDialog,
                open_dialog({{"secret", QStringLiteral("รหัสລະຫັດ")}, {"shown", true}, {"code", "12345"}})});
  // The error message is included because it takes extra room in the smallest window.
  shots.append({"entry-dialog", "narrow", screen, QT_TRANSLATE_NOOP("Gallery", "A low, narrow window"),
                kDialogHost, QSize(340, 520), open_dialog({{"secret", "correct horse"}}, true)});
  // Uses its own host with a NameAsker. The callback ignores the name, as nobody answers in a
  // shot.
  shots.append({"viewing-name", "ask", screen, QT_TRANSLATE_NOOP("Gallery", "The name the other side will see"),
                "Item { id: host; anchors.fill: parent\n"
                "  NameAsker { id: asker; host: host }\n"
                "  function ask(title, help) { asker.ask(title, help, \"Desk\", function(name) {}) } }",
                QSize(520, 420), [](QQuickItem* content, FakeHost&) {
                  QQuickItem* host = content->childItems().value(0);
                  if (host == nullptr) return;
                  // Both texts are fetched inside the lambda, for the same reason as the message
                  // in open_dialog().
                  QMetaObject::invokeMethod(host, "ask", Q_ARG(QVariant, viewing_name_title()),
                                            Q_ARG(QVariant, viewing_name_help()));
                }});
  return shots;
}

}  // namespace nivor::ui::gallery
