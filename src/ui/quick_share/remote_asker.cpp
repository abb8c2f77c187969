/*
 * Takes a wish to see another computer, by typed code or by one of the account's own devices, up
 * to a RemoteRequest handed to QML. Both ways pass ready(), which settles sign-in, account
 * information and a name, then ask_with(), which gets a token, starts the join and stays busy
 * while the request waits. For an own device, unlock() may come in between and trade the dialog's
 * entries for a ticket. Dialogs are answered by a Setup callback or by a prompt object whose
 * result resumes the waiting coroutine. Coroutines can outlive the asker, so after a wait they
 * check a weak or guarded pointer before touching its members.
 */
#include "remote_asker.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTimer>
#include <QtDebug>

#include "account_session.h"
#include "common_texts.h"
#include "remotes.h"

namespace nivor::ui {

namespace {

// The request page closes by itself within the answer's wait; this covers
// a page that was never shown.
constexpr std::chrono::milliseconds kRequestPageWait = kRequestAnswerTimeout + std::chrono::seconds(10);

// The handle is taken by value, so the coroutine's frame keeps the session until stop() has ended.
// A ShareFailure is dropped because the session is being given up and nobody waits for the
// outcome.
QCoro::Task<void> stop_join(JoiningHandlePtr joining) {
  try {
    QCoro::Task<void> stopping = joining->stop();
    co_await stopping;
  } catch (ShareFailure) {
  }
}

// Names only the kind of choice, so that the note written in unlock() carries neither the password
// nor the code.
QString choice_kind(const std::optional<EntryChoice>& choice) {
  if (!choice) return QStringLiteral("none");
  return std::holds_alternative<AskForApproval>(*choice) ? QStringLiteral("askForApproval")
                                                         : QStringLiteral("enterWithSecret");
}

}  // namespace

QString wrong_totp_text() {
  return QCoreApplication::translate("RemoteAsker",
                                     "Wrong code from the authenticator app. Check the app and try again.");
}

// Space (0x20) to tilde (0x7E) pass; a tab (0x09) or é (0xE9) does not. A character stored as two
// surrogates fails as well, since both halves lie far above 0x7E.
bool EntryRules::fitsEnglish(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
  }
  return true;
}

// The password is not trimmed, so a single space counts as one. The code is: " 123456 " passes,
// "12345" and "123 456" do not. Trimming also removes a final newline, which "$" alone would let
// through.
bool EntryRules::canEnter(const QString& password, const QString& code) {
  static const QRegularExpression six_digits(QStringLiteral("^[0-9]{6}$"));
  return !password.isEmpty() && six_digits.match(code.trimmed()).hasMatch();
}

// ---- EntryPrompt

EntryPrompt::EntryPrompt(QString deviceName, QString message, QString secret, QObject* parent)
    : QObject(parent), device_name_(std::move(deviceName)), message_(std::move(message)), secret_(std::move(secret)) {}

// A prompt that goes unanswered counts as left; its waiter goes on after
// the prompt has gone.
EntryPrompt::~EntryPrompt() {
  // The lambda owns a copy of result_, as the member is gone by the time it runs. Waiting for the
  // next turn of the event loop keeps the waiter from resuming in the middle of this destruction.
  // It runs for answered prompts too, so succeed() is then called again.
  QTimer::singleShot(0, [result = result_]() mutable { result.succeed(std::nullopt); });
}

// Entries that break the rules leave the prompt open and unanswered, so the dialog can call again.
// The code is passed on trimmed, in the form the rule checked.
void EntryPrompt::enter(const QString& password, const QString& code) {
  if (!EntryRules::canEnter(password, code)) return;
  settle(EnterWithSecret{password, code.trimmed()});
}

void EntryPrompt::askForApproval() { settle(AskForApproval{}); }

void EntryPrompt::dismiss() { settle(std::nullopt); }

// The waiter in ask_secret() goes on from here and also sees to deleting the prompt; nothing is
// deleted in this call.
void EntryPrompt::settle(std::optional<EntryChoice> choice) { result_.succeed(std::move(choice)); }

// ---- NamePrompt

QString viewing_name_title() { return QCoreApplication::translate("RemoteAsker", "Name the other side will see"); }

QString viewing_name_help() {
  return QCoreApplication::translate("RemoteAsker", "The sharer sees this name, marked as typed by you");
}

NamePrompt::NamePrompt(QString initial, QObject* parent) : QObject(parent), initial_(std::move(initial)) {}

QString NamePrompt::title() const { return viewing_name_title(); }

QString NamePrompt::help() const { return viewing_name_help(); }

NamePrompt::~NamePrompt() {
  QTimer::singleShot(0, [result = result_]() mutable { result.succeed(std::nullopt); });
}

// Null, empty and blank names all become nullopt, and "  Ada " becomes "Ada". The time limit in
// ask_name() answers through here too, with an invalid QVariant.
void NamePrompt::answer(const QVariant& name) {
  const QString text = name.isNull() ? QString() : name.toString().trimmed();
  result_.succeed(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

// ---- RemoteAsker

RemoteAsker::RemoteAsker(Setup setup, QObject* parent) : RemoteAskerBase(parent), setup_(std::move(setup)) {}

// Coroutines hold only weak pointers to alive_, which expire once the member is destroyed. A
// coroutine that kept a shared_ptr across a wait would defeat that check.
RemoteAsker::~RemoteAsker() { *alive_ = false; }

void RemoteAsker::note(const QString& line) const {
  if (setup_.note) setup_.note(line);
}

// The account's name wins over a typed one. A Setup whose namedByAccount can return true must also
// set seenAs, which is called here without a check.
QString RemoteAsker::name() const { return namedByAccount() ? setup_.seenAs() : typed_name_; }

bool RemoteAsker::namedByAccount() const { return setup_.namedByAccount && setup_.namedByAccount(); }

void RemoteAsker::set_busy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit changed();
}

// A name already typed is kept. Taking a suggestion here also means that ready() finds a name and
// does not open the name dialog.
void RemoteAsker::load() {
  const QString suggested = setup_.api->suggestedName(NameRole::remoting).trimmed();
  if (typed_name_.isEmpty() && !suggested.isEmpty()) {
    typed_name_ = suggested;
    emit changed();
  }
}

void RemoteAsker::askTarget(const QString& text) {
  const QString trimmed = text.trimmed();
  if (busy_ || trimmed.isEmpty()) return;
  run_detached(askTargetRun(trimmed), "asking to join");
}

// Looks the device up as last listed; askOwnRun() may replace it with a fresher entry. An unknown
// id leaves only a note and shows the user nothing.
void RemoteAsker::askOwn(const QString& deviceId, bool askApproval) {
  const std::optional<MyDevice> device = setup_.findDevice ? setup_.findDevice(deviceId) : std::nullopt;
  if (!device) {
    note(QStringLiteral("askOwn ") + deviceId + " unknown");
    return;
  }
  run_detached(askOwnRun(*device, askApproval), "asking an own device");
}

void RemoteAsker::editName() {
  // The asker goes in as a parameter, not a capture: parameters live in the coroutine's frame,
  // while captures would die with this temporary lambda at the end of the statement.
  run_detached(
      [](QPointer<RemoteAsker> self) -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> asking = self->ask_name();
        const std::optional<QString> typed = co_await asking;
        // Leaving the dialog gives no value and keeps the old name.
        if (!self || !typed) co_return;
        self->typed_name_ = *typed;
        emit self->changed();
      }(this),
      "editing the name");
}

// Without a signIn callback the answer is false at once, even if the user signs in later through
// signInWanted. ready() then ends the ask, and the user has to start it again.
QCoro::Task<bool> RemoteAsker::sign_in() {
  if (!setup_.signIn) {
    emit signInWanted();
    co_return false;
  }
  QCoro::Task<bool> signing = setup_.signIn();
  const bool signed_in = co_await signing;
  co_return signed_in;
}

QCoro::Task<std::optional<QString>> RemoteAsker::ask_name() {
  if (setup_.askName) {
    QCoro::Task<std::optional<QString>> asking = setup_.askName(typed_name_);
    std::optional<QString> typed = co_await asking;
    co_return typed;
  }
  QPointer<NamePrompt> prompt = new NamePrompt(typed_name_, this);
  // Copied out before the wait, so it can be awaited even if the prompt is deleted meanwhile; the
  // prompt's destructor then settles it as no name.
  const Settled<std::optional<QString>> result = prompt->result();
  QTimer limit;
  limit.setSingleShot(true);
  // With the prompt as context, the timeout cannot call into a deleted prompt. The timer itself
  // lives in this frame and stops when the coroutine ends.
  connect(&limit, &QTimer::timeout, prompt.data(), [prompt] { prompt->answer(QVariant()); });
  limit.start(kEntryDialogWait);
  emit nameWanted(prompt);
  auto waiter = result.waiter();
  std::optional<QString> typed = co_await waiter;
  // deleteLater() because this may be running inside the prompt's own answer() call, which still
  // has to return.
  if (prompt) prompt->deleteLater();
  co_return typed;
}

// The steps run in this order so that namedByAccount() is asked only after the account's
// information had its chance to load. False means the ask ends, either because the user left a
// step or because the asker is gone; callers need no check of their own right after it.
QCoro::Task<bool> RemoteAsker::ready() {
  std::weak_ptr<bool> alive = alive_;
  if (!setup_.signedIn()) {
    QCoro::Task<bool> signing = sign_in();
    const bool signed_in = co_await signing;
    if (!signed_in || alive.expired()) co_return false;
  }
  if (setup_.loadInfo) {
    // Failing to load the information does not end the ask. It goes on with what namedByAccount()
    // says, at worst asking for a name.
    try {
      QCoro::Task<void> loading = setup_.loadInfo();
      co_await loading;
    } catch (const AccountError&) {
    }
    if (alive.expired()) co_return false;
  }
  if (typed_name_.isEmpty() && !namedByAccount()) {
    QCoro::Task<std::optional<QString>> asking = ask_name();
    const std::optional<QString> typed = co_await asking;
    // NamePrompt never gives a blank name, but an askName callback might, so blanks are checked
    // here as well.
    if (alive.expired() || !typed || typed->trimmed().isEmpty()) co_return false;
    typed_name_ = *typed;
    emit changed();
  }
  co_return !alive.expired();
}

QCoro::Task<void> RemoteAsker::askTargetRun(QString text) {
  if (busy_ || text.trimmed().isEmpty()) co_return;
  QCoro::Task<bool> checking = ready();
  const bool ok = co_await checking;
  if (!ok) co_return;
  // The start callback captures this pointer, not the asker, so it does not depend on the asker's
  // lifetime.
  QuickShareApi* api = setup_.api;
  QCoro::Task<void> asking = ask_with(
      [api, target = text.trimmed()](QString token) { return api->startJoin(target, std::move(token)); },
      std::nullopt, std::nullopt);
  co_await asking;
}

// The device is taken by value: the frame has to own it across the waits, and a fresher listing
// may overwrite it below.
QCoro::Task<void> RemoteAsker::askOwnRun(MyDevice device, bool askApproval) {
  std::weak_ptr<bool> alive = alive_;
  note(QStringLiteral("askOwn ") + device.id + " busy " + (busy_ ? "true" : "false"));
  if (busy_) co_return;
  QCoro::Task<bool> checking = ready();
  const bool ok = co_await checking;
  if (!ok) co_return;
  note(QStringLiteral("ready"));
  const std::optional<QByteArray> own_key = setup_.ownKey();
  // startJoinOwnDevice() needs both keys, so without either one the ask ends here and no request
  // is made.
  if (!own_key || !device.deviceKey) co_return;
  // The fresh list serves to learn whether the device now allows entry without approval, so it is
  // skipped when approval is wanted anyway. If listing fails or the device is not in the list, the
  // entry found earlier is used.
  if (!askApproval) {
    try {
      QCoro::Task<QList<MyDevice>> listing = setup_.listDevices();
      const QList<MyDevice> latest = co_await listing;
      for (const MyDevice& listed : latest) {
        if (listed.id == device.id) {
          // The key the ask was checked with stays.
          const std::optional<QByteArray> key = device.deviceKey;
          device = listed;
          // Without this, a listing that lacks the key would leave nothing for peer_key to read
          // below. A listing that has a key keeps its own.
          if (!device.deviceKey) device.deviceKey = key;
          break;
        }
      }
    } catch (const AccountError& error) {
      note(QStringLiteral("latest failed ") + error.code());
    }
  }
  note(QStringLiteral("latest unattended ") + device.unattended.value_or(QString()));
  if (alive.expired()) co_return;
  std::optional<UnlockSecret> secret;
  // secret stays empty when the device does not allow entry or the user picks approval in the
  // dialog; the request then asks the sharer. Only a ticket fills it, and leaving the dialog ends
  // the ask.
  if (device.unattended && !askApproval) {
    QCoro::Task<Unlocked> unlocking = unlock(device);
    const Unlocked unlocked = co_await unlocking;
    if (unlocked.kind == Unlocked::stop || alive.expired()) co_return;
    if (unlocked.kind == Unlocked::entry) secret = unlocked.secret;
  }
  QuickShareApi* api = setup_.api;
  const QByteArray peer_key = *device.deviceKey;
  QCoro::Task<void> asking = ask_with(
      [api, id = device.id, own = *own_key, peer_key](QString token) {
        return api->startJoinOwnDevice(id, std::move(token), own, peer_key);
      },
      std::move(secret), device.id);
  co_await asking;
}

QCoro::Task<std::optional<EntryChoice>> RemoteAsker::ask_secret(QString deviceName, QString message,
                                                                QString secret) {
  if (setup_.askSecret) {
    QCoro::Task<std::optional<EntryChoice>> asking = setup_.askSecret(deviceName, message, secret);
    std::optional<EntryChoice> choice = co_await asking;
    co_return choice;
  }
  QPointer<EntryPrompt> prompt = new EntryPrompt(std::move(deviceName), std::move(message), std::move(secret), this);
  const Settled<std::optional<EntryChoice>> result = prompt->result();
  QTimer limit;
  limit.setSingleShot(true);
  connect(&limit, &QTimer::timeout, prompt.data(), [prompt] {
    // The dialog is told to close while the prompt is still unanswered. dismiss() then lets the
    // waiter go on, which schedules the prompt's deletion.
    emit prompt->closeWanted();
    prompt->dismiss();
  });
  limit.start(kEntryDialogWait);
  emit secretWanted(prompt);
  auto waiter = result.waiter();
  std::optional<EntryChoice> choice = co_await waiter;
  if (prompt) prompt->deleteLater();
  co_return choice;
}

// Asks until there is a ticket, a choice of approval or a reason to stop. After a wrong code the
// dialog opens again with wrong_totp_text() and the password filled in, so only the code has to be
// typed anew. Any other refusal ends the loop with stop.
QCoro::Task<RemoteAsker::Unlocked> RemoteAsker::unlock(MyDevice device) {
  std::weak_ptr<bool> alive = alive_;
  QString message;
  QString password;
  while (!alive.expired()) {
    QCoro::Task<std::optional<EntryChoice>> asking = ask_secret(device.name, message, password);
    const std::optional<EntryChoice> choice = co_await asking;
    if (alive.expired()) break;
    note(QStringLiteral("secret dialog ") + choice_kind(choice));
    if (!choice) break;
    if (std::holds_alternative<AskForApproval>(*choice)) co_return Unlocked{Unlocked::approval, {}};
    const EnterWithSecret& entered = std::get<EnterWithSecret>(*choice);
    password = entered.password;
    note(QStringLiteral("ticket asking"));
    // The code is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and signing in below has to wait.
    QString refused;
    try {
      QCoro::Task<QString> getting = setup_.ticket(device.id, entered.totpCode);
      const QString ticket = co_await getting;
      note(QStringLiteral("ticket got"));
      co_return Unlocked{Unlocked::entry, UnlockSecret{ticket, password}};
    } catch (const AccountError& error) {
      refused = error.code();
    }
    note(QStringLiteral("ticket refused ") + refused);
    if (refused == QLatin1String("totp_wrong")) {
      message = wrong_totp_text();
      continue;
    }
    if (alive.expired()) break;
    // Signing in does not resume the unlocking: the loop still ends with stop, and the user asks
    // again.
    if (AccountError(refused).signedOut()) {
      QCoro::Task<bool> signing = sign_in();
      co_await signing;
    } else {
      emit failed(accountErrorText(refused));
    }
    break;
  }
  co_return Unlocked{};
}

// Shared end of both ways: `start` turns a token into a join, `unlock` makes the request enter
// without approval, and `ownDevice` is set for own devices only.
QCoro::Task<void> RemoteAsker::ask_with(Start start, std::optional<UnlockSecret> unlock,
                                        std::optional<QString> ownDevice) {
  std::weak_ptr<bool> alive = alive_;
  // The name can be edited during the waits below, so the request keeps the one that held when it
  // began.
  const QString typed = typed_name_;
  const bool named = namedByAccount();
  set_busy(true);
  JoiningHandlePtr joining;
  std::optional<ShareFailure> share_failure;
  std::optional<QString> account_code;
  // Failures are only stored here and dealt with after the block, since handlers cannot co_await.
  try {
    QCoro::Task<QString> getting = setup_.accessToken();
    const QString token = co_await getting;
    note(QStringLiteral("token got, starting"));
    QCoro::Task<JoiningHandlePtr> starting = start(token);
    joining = co_await starting;
    note(QStringLiteral("started"));
  } catch (ShareFailure failure) {
    share_failure = failure;
  } catch (const AccountError& error) {
    account_code = error.code();
  } catch (...) {
    // An unexpected exception goes on to the caller, but busy_ has to be cleared first or later
    // asks would be ignored.
    if (!alive.expired()) set_busy(false);
    throw;
  }
  if (alive.expired()) {
    // The join started while the asker was being destroyed, so no page will ever show it and it
    // has to be stopped here.
    if (joining) run_detached(stop_join(joining), "stopping a join");
    co_return;
  }
  if (share_failure) {
    note(QStringLiteral("share failure ") + share_failure_name(*share_failure));
    if (*share_failure == ShareFailure::sign_in_required) {
      if (setup_.forget) setup_.forget(QStringLiteral("signed_out"));
      QCoro::Task<bool> signing = sign_in();
      co_await signing;
    } else {
      emit failed(ui::failure_text(*share_failure));
    }
  } else if (account_code) {
    note(QStringLiteral("account error ") + *account_code);
    if (AccountError(*account_code).signedOut()) {
      QCoro::Task<bool> signing = sign_in();
      co_await signing;
    } else {
      emit failed(accountErrorText(*account_code));
    }
  } else if (joining) {
    // A name given by the account is not remembered as typed, and a typed one is kept only once a
    // join has started.
    if (!named && !typed.isEmpty()) setup_.api->rememberName(NameRole::remoting, typed);
    RemoteRequest::Setup request_setup;
    request_setup.joining = joining;
    request_setup.remotes = setup_.remotes;
    auto details = setup_.details;
    // Captures values and not the asker, because the request belongs to QML and may call this
    // after the asker is gone.
    request_setup.details = [details, typed, named, join_id = joining->joinId()] {
      return details(typed, named, join_id);
    };
    request_setup.unlock = std::move(unlock);
    request_setup.own_device_id = std::move(ownDevice);
    auto* request = new RemoteRequest(std::move(request_setup));
    // The request has no parent, so it is handed to the JavaScript engine before the signal shows
    // it to QML. From then on it can be collected at some point, hence the QPointer.
    QQmlEngine::setObjectOwnership(request, QQmlEngine::JavaScriptOwnership);
    QPointer<RemoteRequest> watched = request;
    emit requestReady(request);
    QCoro::Task<void> waiting = wait_closed(watched);
    co_await waiting;
  }
  if (!alive.expired()) set_busy(false);
}

// Waits until the request leaves Waiting, is destroyed or the limit passes, which is what keeps
// the asker busy. It returns at once if a handler of requestReady has already ended the request.
QCoro::Task<void> RemoteAsker::wait_closed(QPointer<RemoteRequest> request) {
  if (!request || request->state() != RemoteRequestState::Waiting) co_return;
  Settled<Nothing> closed;
  QTimer limit;
  limit.setSingleShot(true);
  connect(&limit, &QTimer::timeout, this, [closed]() mutable { closed.succeed(); });
  connect(request, &RemoteRequest::done, this, [closed]() mutable { closed.succeed(); });
  // Needed besides done because cancel() emits only changed.
  connect(request, &RemoteRequest::changed, this, [closed, request]() mutable {
    if (!request || request->state() != RemoteRequestState::Waiting) closed.succeed();
  });
  connect(request, &QObject::destroyed, this, [closed]() mutable { closed.succeed(); });
  // The request's own timer starts in its start(). If the page never calls that, the request stays
  // Waiting, and this limit is what ends the wait.
  limit.start(kRequestPageWait);
  auto waiter = closed.waiter();
  co_await waiter;
  if (request) request->disconnect(this);
}

}  // namespace nivor::ui
