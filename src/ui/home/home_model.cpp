/*
 * Gathers the account, device, share, link and remote models behind one object that the home
 * screen binds to. Each setter drops the old source's connections, stores the new one in a
 * QPointer and announces it; most sources then have their changes passed on as changed(), which
 * makes the bindings read the getters again. Two flows go beyond forwarding: showSharePage() asks
 * for the share page once per flow in the narrow layout, and takeLink() hands a join link to the
 * asker when it is idle. Since the sources can go away at any moment, every getter copes with a
 * null one.
 */
#include "home_model.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

#include "account/account_texts.h"
#include "account/account_session.h"
#include "account/my_devices.h"
#include "account/self_details.h"
#include "common_texts.h"
#include "links.h"
#include "remote_asker.h"
#include "remotes.h"
#include "share_flow.h"

namespace nivor::ui {

namespace {

QString home_text(const char* source) { return QCoreApplication::translate("HomeCards", source); }

// Turns a failure's name back into its enum value by comparing it with the name of each value in
// turn. A name that matches none gets the text for unexpected.
QString failure_named(const QString& name) {
  for (int i = 0; i < nivor::bridge::EnumInfo<ShareFailure>::count; ++i) {
    if (share_failure_name(ShareFailure(i)) == name) return ui::failure_text(ShareFailure(i));
  }
  return ui::failure_text(ShareFailure::unexpected);
}

}  // namespace

QString platformLabel(const QString& platform) {
  if (platform == QLatin1String("android")) return QStringLiteral("Android");
  if (platform == QLatin1String("ios")) return QStringLiteral("iOS");
  if (platform == QLatin1String("macos")) return QStringLiteral("macOS");
  if (platform == QLatin1String("windows")) return QStringLiteral("Windows");
  return platform;
}

QVariantMap homeDeviceState(const MyDevice& device, bool online, Instant now) {
  const bool can_be_asked = device.platform != QLatin1String("ios");
  // Remoting needs all three: the device is online, its platform can be asked, and it has a device
  // key. An online iOS device therefore yields online true but canRemote false.
  const bool can_remote = online && can_be_asked && device.deviceKey.has_value();
  const QString when =
      online ? home_text(QT_TRANSLATE_NOOP("HomeCards", "Open"))
             : home_text(QT_TRANSLATE_NOOP("HomeCards", "Last active %1"))
                   .arg(lastActiveText(std::chrono::duration_cast<std::chrono::microseconds>(now - device.lastActiveAt)));
  QString note;
  if (!can_be_asked) {
    note = home_text(QT_TRANSLATE_NOOP("HomeCards", "Can ask to join, but cannot be remoted"));
  } else if (device.unattended == QLatin1String("password")) {
    note = home_text(QT_TRANSLATE_NOOP("HomeCards", "Enter with password"));
  } else {
    note = home_text(QT_TRANSLATE_NOOP("HomeCards", "Someone must approve"));
  }
  // The snapshot entry is not set here; ownDevices() adds it, since it comes from the devices
  // model and not from the device record.
  return {
      {QStringLiteral("id"), device.id},
      {QStringLiteral("name"), device.name},
      {QStringLiteral("online"), online},
      {QStringLiteral("canBeAsked"), can_be_asked},
      {QStringLiteral("canRemote"), can_remote},
      {QStringLiteral("status"), platformLabel(device.platform) + QStringLiteral(" · ") + when},
      {QStringLiteral("note"), note},
      {QStringLiteral("withoutApproval"), can_be_asked && device.unattended.has_value()},
  };
}

HomeModel::HomeModel(QObject* parent) : ScreenModel(parent) {}
HomeModel::~HomeModel() = default;

AccountSession* HomeModel::session() const { return session_; }
MyDevices* HomeModel::myDevices() const { return devices_; }
ActiveShare* HomeModel::activeShare() const { return share_; }
RemoteAskerBase* HomeModel::asker() const { return asker_; }
IncomingLinks* HomeModel::links() const { return links_; }
Remotes* HomeModel::remotes() const { return remotes_; }

void HomeModel::follow(QObject* source) {
  // The string form of connect lets one helper serve sources of different classes, as it looks
  // changed() up by name at run time. A source without that signal would compile and then only log
  // a warning.
  if (source != nullptr) connect(source, SIGNAL(changed()), this, SIGNAL(changed()));
}

void HomeModel::make_self() {
  // SelfDetails is built from both models, so it is dropped whenever either is replaced and made
  // again only when both are there. Until then fromAccount() is false.
  self_.reset();
  if (session_ && devices_) self_ = std::make_unique<SelfDetails>(*session_, *devices_, [] { return QString(); });
}

void HomeModel::setSession(AccountSession* session) {
  // Removes every connection from the old source to this object, whatever its signal. Without it a
  // replaced session would go on triggering changed().
  if (session_) disconnect(session_, nullptr, this, nullptr);
  session_ = session;
  follow(session_);
  make_self();
  emit changed();
}

void HomeModel::setMyDevices(MyDevices* devices) {
  if (devices_) disconnect(devices_, nullptr, this, nullptr);
  devices_ = devices;
  follow(devices_);
  make_self();
  emit changed();
}

void HomeModel::setActiveShare(ActiveShare* share) {
  if (share_) disconnect(share_, nullptr, this, nullptr);
  share_ = share;
  if (share_) {
    // Bindings hear of the new flow before the page for it is asked for.
    connect(share_, &ActiveShare::changed, this, [this] {
      emit changed();
      showSharePage();
    });
    // Also the notice a flow sends as it ends, when it is no longer active.
    connect(share_, &ActiveShare::notice, this, [this](ShareNoticeKind kind, const QString& failure, const QString& text) {
      switch (kind) {
        case ShareNoticeKind::ShareFailed:
          // The notice's own text wins; the failure name is looked up only when that text is
          // empty.
          say(text.isEmpty() ? failure_named(failure) : text);
          break;
        case ShareNoticeKind::RequestWithdrawn:
          say(home_text(QT_TRANSLATE_NOOP("HomeCards", "The requester cancelled or lost connection")));
          break;
        case ShareNoticeKind::ShareText:
          say(text);
          break;
      }
    });
  }
  emit changed();
  showSharePage();
}

void HomeModel::setAsker(RemoteAskerBase* asker) {
  if (asker_) disconnect(asker_, nullptr, this, nullptr);
  asker_ = asker;
  // The asker's changes are not passed on as changed(). They serve as the moment to try a link
  // that had to wait while the asker was busy.
  if (asker_) connect(asker_, &RemoteAskerBase::changed, this, &HomeModel::takeLink);
  emit changed();
}

void HomeModel::setLinks(IncomingLinks* links) {
  if (links_) disconnect(links_, nullptr, this, nullptr);
  links_ = links;
  if (links_) connect(links_, &IncomingLinks::linkArrived, this, &HomeModel::takeLink);
  emit changed();
}

void HomeModel::setRemotes(Remotes* remotes) {
  if (remotes_) disconnect(remotes_, nullptr, this, nullptr);
  remotes_ = remotes;
  follow(remotes_);
  emit changed();
}

void HomeModel::setWide(bool wide) {
  if (wide_ == wide) return;
  wide_ = wide;
  emit changed();
  // Deferred to the next turn of the event loop, so the bindings on wide settle before a page is
  // pushed. Going from wide to narrow during a share is what brings up a page that was held back
  // until then.
  QTimer::singleShot(0, this, &HomeModel::showSharePage);
}

bool HomeModel::signedIn() const { return session_ && session_->signedIn(); }
bool HomeModel::fromAccount() const { return self_ && self_->fromAccount(); }
bool HomeModel::infoLoaded() const { return session_ && session_->info().has_value(); }
QString HomeModel::displayName() const {
  return session_ && session_->info() ? session_->info()->displayName.trimmed() : QString();
}
QVariant HomeModel::photo() const {
  if (!session_ || !session_->photo()) return {};
  return *session_->photo();
}
ShareFlow* HomeModel::flow() const { return share_ ? share_->flow() : nullptr; }
bool HomeModel::tabsOpen() const { return remotes_ && !remotes_->tabs().isEmpty(); }
QString HomeModel::thisOs() const { return QString::fromLatin1(kThisOperatingSystem); }

// The open-source code inside the UI program and its notice, for the
// licences page.
QString HomeModel::codeLicenses() const {
  return QStringLiteral(
      "Nivor's UI program is built with Qt 6 (LGPL-3.0), QCoro (MIT) and the Noto fonts (SIL Open Font "
      "License 1.1). The whole application is distributed under the terms of the GNU General Public License, "
      "version 2 or later.");
}

QVariantList HomeModel::ownDevices() const {
  QVariantList online;
  QVariantList offline;
  if (!signedIn() || !devices_ || !devices_->devices()) return online;
  // One reading of the clock serves the whole list, so the "last active" texts agree with each
  // other.
  const Instant now = now_instant();
  for (const MyDevice& device : *devices_->devices()) {
    if (device.thisDevice) continue;
    const bool is_online = devices_->isOnline(device.id);
    QVariantMap state = homeDeviceState(device, is_online, now);
    const auto snapshot = devices_->snapshotOf(device.id);
    state.insert(QStringLiteral("snapshot"), snapshot ? QVariant(*snapshot) : QVariant());
    (is_online ? online : offline).append(state);
  }
  return online + offline;
}

bool HomeModel::startShare(const QString& typedName) {
  // True means no name has to be asked for, not that a share was started: it is also the answer
  // when a flow is already running or no share model is set.
  if (!share_ || share_->flow() != nullptr) return true;
  if (fromAccount()) {
    // The empty name stands for the account's own; whatever was typed is ignored in this case.
    share_->newShare()->start(QString());
    return true;
  }
  const QString name = typedName.trimmed();
  if (name.isEmpty()) return false;
  share_->newShare()->start(name);
  return true;
}

void HomeModel::showSharePage() {
  ShareFlow* flow = share_ ? share_->flow() : nullptr;
  // A wide layout returns before last_shown_ is set, so the flow still counts as unshown when the
  // layout narrows. As last_shown_ is a QPointer, a later flow at the address of a deleted one is
  // not mistaken for it.
  if (flow == nullptr || wide_ || flow == last_shown_) return;
  last_shown_ = flow;
  emit sharePageWanted(flow);
}

void HomeModel::takeLink() {
  // All of this is checked before take(), so a link stays with links_ until there is an idle asker
  // to receive it.
  if (!asker_ || !links_ || asker_->busy()) return;
  const std::optional<QString> link = links_->take();
  if (!link) return;
  if (remotes_) remotes_->show(nullptr);
  asker_->askTarget(*link);
}

void HomeModel::readAccount() { read_account(this); }

// Static, with a QPointer in place of this, because the coroutine can outlive the model: it is
// suspended at each co_await and the home screen may be gone when it resumes.
QCoro::Task<void> HomeModel::read_account(QPointer<HomeModel> self) {
  if (!self || !self->session_ || !self->session_->signedIn()) co_return;
  QPointer<AccountSession> session = self->session_;
  QPointer<MyDevices> devices = self->devices_;
  try {
    if (!session->info()) {
      QCoro::Task<AccountInfo> loading = session->loadInfo();
      co_await loading;
    }
  } catch (...) {
    // The home shows what the session holds.
  }
  // Checked again after the wait, during which either object may have been deleted. A failed load
  // of the info does not stop the devices from being refreshed.
  if (!self || !devices) co_return;
  try {
    QCoro::Task<void> refreshing = devices->refresh();
    co_await refreshing;
  } catch (...) {
    // The home shows what the model holds.
  }
}

}  // namespace nivor::ui
