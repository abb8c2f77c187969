#include "nivor/shell/placeholder_ui.h"

#include <QCoreApplication>
#include <QQmlComponent>

#include "nivor/base/log.h"

namespace nivor::shell {

bool PlaceholderUi::run(UiContext context) {
  channels_ = &context.channels;
  // "CA missing" marks local endpoints whose certificate was not found, the case in which
  // endpoints_for leaves extra_ca_pem empty.
  services_ = context.endpoints.rendezvous_url +
              (context.endpoints.local ? (context.endpoints.extra_ca_pem.isEmpty() ? QStringLiteral(" (local, CA missing)")
                                                                                   : QStringLiteral(" (local)"))
                                       : QString());
  QQmlComponent component(&context.engine, QUrl(QStringLiteral("qrc:/nivor/shell/placeholder.qml")));
  // Creation is split in two so that the item already has its place in the window when
  // completeCreate finishes its bindings.
  QObject* object = component.beginCreate(context.engine.rootContext());
  auto* item = qobject_cast<QQuickItem*>(object);
  if (item == nullptr) {
    log::error(("Nivor: the placeholder root did not load: " + component.errorString()).toStdString());
    // The cast also fails for a root that is no QQuickItem, so the object may exist and must be
    // freed; deleting null is harmless.
    delete object;
    return false;
  }
  item->setParentItem(context.window.contentItem());
  // setParentItem places the item in the scene, while setParent gives it an owner that deletes it.
  item->setParent(context.window.contentItem());
  component.completeCreate();
  root_ = item;
  item->setProperty("appearance", context.window.appearance());
  // item is the context object here and for the size signals below, so these connections end when
  // it is destroyed.
  QObject::connect(&context.window, &MainWindow::appearance_changed, item,
                   [item, window = &context.window] { item->setProperty("appearance", window->appearance()); });
  auto fill = [item, window = &context.window] {
    item->setSize(QSizeF(window->width(), window->height()));
  };
  fill();
  QObject::connect(&context.window, &QWindow::widthChanged, item, fill);
  QObject::connect(&context.window, &QWindow::heightChanged, item, fill);

  ChannelHub& hub = context.channels;
  hub.set_handler(End::ui, QStringLiteral("nivor/window"), [&hub](const QString& m, const QVariant&, Responder r) {
    // No share runs here, so a stop is over at once.
    if (m == QLatin1String("sharingBarStop")) hub.call(End::ui, QStringLiteral("nivor/window"), QStringLiteral("comeBack"));
    r.value();
  });
  // This must be set before "initial" is asked for below, because from that request on the host
  // sends new links straight to this handler. It holds a bare this, so the object must live as
  // long as the hub can call it.
  hub.set_handler(End::ui, QStringLiteral("nivor/links"), [this](const QString& m, const QVariant& a, Responder r) {
    if (m == QLatin1String("link") && a.metaType().id() == QMetaType::QString) {
      link_ = a.toString();
      show_status();
    }
    r.value();
  });
  hub.set_handler(End::ui, QStringLiteral("nivor/keyboard"), [this](const QString& m, const QVariant&, Responder r) {
    if (m == QLatin1String("languageChanged")) {
      ++keyboard_changes_;
      show_status();
    }
    r.value();
  });
  hub.call(End::ui, QStringLiteral("nivor/frame"), QStringLiteral("videoTextureId"), {}, [this](const ChannelReply& reply) {
    // Only a reply that carries a value holds a QVariant; for other replies the id stays as it
    // was.
    if (const auto* id = std::get_if<QVariant>(&reply)) {
      texture_id_ = id->toLongLong();
      if (root_) root_->setProperty("textureId", texture_id_);
    }
    show_status();
  });
  hub.call(End::ui, QStringLiteral("nivor/links"), QStringLiteral("initial"), {}, [this](const ChannelReply& reply) {
    if (const auto* link = std::get_if<QVariant>(&reply); link && !link->isNull()) link_ = link->toString();
    show_status();
  });
  hub.call(End::ui, QStringLiteral("nivor/screen"), QStringLiteral("ready"), {}, [](const ChannelReply& reply) {
    // Not registered by the host: ignored, as the UI program does.
    if (!std::holds_alternative<NotImplemented>(reply)) log::warning("Nivor: nivor/screen answered");
  });
  show_status();
  return true;
}

void PlaceholderUi::show_status() {
  // Replies and handlers can run when there is no root item, and then there is nowhere to show the
  // status.
  if (!root_) return;
  QString status = QStringLiteral("Nivor %1 · %2 channels · picture texture %3 · keyboard changes %4")
                       .arg(QCoreApplication::applicationVersion())
                       .arg(channels_->host_registrations().size())
                       .arg(texture_id_)
                       .arg(keyboard_changes_);
  if (!services_.isEmpty()) status += QStringLiteral(" · services ") + services_;
  if (!link_.isEmpty()) status += QStringLiteral(" · link ") + link_;
  root_->setProperty("status", status);
}

}  // namespace nivor::shell
