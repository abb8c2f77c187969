/*
 * Runs a screen share as a state machine over stage_ and gives QML the running flow. Public calls
 * check the stage, change fields, emit changed() and launch detached coroutines that await the
 * sharing handle or the api. These return through a QPointer, since the flow may be deleted
 * meanwhile, and many compare the generation they began with, so raising generation_ disowns
 * earlier work. After a declined or withdrawn request a code share waits again, while a share made
 * for one request ends. Once approved, ApprovedSession drives the handle and settles two results
 * that the flow follows to its end.
 */
#include "share_flow.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QQmlEngine>
#include <QtDebug>

#include "install_facts.h"

namespace nivor::ui {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// The answer of setClipboard is dropped; the page learns of a switch through clipboardOpenChanged,
// which take_handle ties to changed().
QCoro::Task<void> set_shared_clipboard(SharingHandlePtr handle, bool open) {
  QCoro::Task<bool> setting = handle->setClipboard(open);
  co_await setting;
}

// Stops the share; a failure is only logged, the caller goes on as stopped.
QCoro::Task<void> stop_and_log(SharingHandlePtr handle, const char* what) {
  // One share can be stopped from several places. When the sharing bar asks, ApprovedSession stops
  // the handle, ShareFlow::stop_run stops it too, and end() does so once more, so handle->stop()
  // has to bear repeated calls.
  try {
    QCoro::Task<void> stopping = handle->stop();
    co_await stopping;
  } catch (ShareFailure failure) {
    qWarning("nivor: %s: stopping the share failed with %s", what, qPrintable(share_failure_name(failure)));
  }
}

// Runs beside session_run and settles the result that session_run and ShareFlow::follow_run both
// wait for. It must settle on failure as well, or both would wait for good.
QCoro::Task<void> first_frame_run(SharingHandlePtr handle, Settled<Nothing> first_frame) {
  std::optional<ShareFailure> failure;
  try {
    QCoro::Task<void> waiting = handle->waitForFirstFrame();
    co_await waiting;
  } catch (ShareFailure f) {
    failure = f;
  }
  if (failure) {
    first_frame.fail(*failure);
  } else {
    first_frame.succeed();
  }
}

// The first frame, the window behind the sharing bar, the end, the stop; a
// failure of any of them stops the share and ends the session with it.
QCoro::Task<void> session_run(SharingHandlePtr handle, Settled<Nothing> first_frame, Settled<Nothing> ended,
                              QString bar_text) {
  // The failure is carried out of the catch block because C++ allows no co_await inside a handler,
  // and the stop below has to be awaited. The other coroutines here that note a failure first and
  // act on it later have the same shape.
  std::optional<ShareFailure> failure;
  try {
    auto first = first_frame.waiter();
    co_await first;
    // Only after the first frame does the window go behind the bar; a share that fails before that
    // leaves it where it was.
    handle->moveToBackground(bar_text);
    QCoro::Task<void> running = handle->waitUntilEnded();
    co_await running;
    QCoro::Task<void> stopping = handle->stop();
    co_await stopping;
  } catch (ShareFailure f) {
    failure = f;
  }
  if (!failure) {
    ended.succeed();
    co_return;
  }
  // The stop is awaited before ended fails, so whoever waits on ended hears of the failure only
  // after the stop was tried. stop_and_log swallows a ShareFailure from the stop, which keeps the
  // first failure as the one reported.
  QCoro::Task<void> stopping = stop_and_log(handle, "the session ended");
  co_await stopping;
  ended.fail(*failure);
}

}  // namespace

// ---- ApprovedSession

ApprovedSession::ApprovedSession(SharingHandlePtr handle, QString barText, QObject* parent)
    : QObject(parent), handle_(std::move(handle)), bar_text_(std::move(barText)) {
  // The coroutines get copies of the Settled members, and the same results are given out by
  // firstFrame() and ended(). Copies therefore have to share one state.
  run_detached(first_frame_run(handle_, first_frame_), "waiting for the first frame");
  run_detached(session_run(handle_, first_frame_, ended_, bar_text_), "following the session");
  connect(handle_.get(), &SharingHandle::stopAsked, this,
          [this] { run_detached(stop_and_log(handle_, "the sharing bar asked"), "stopping the share"); });
  // The bar may have asked before the connection above existed. That signal is lost, so the
  // handle's own flag is read once after connecting; checking before connecting would leave a gap.
  if (handle_->stopWasAsked()) run_detached(stop_and_log(handle_, "the sharing bar asked"), "stopping the share");
}

// ---- ShareFlow

ShareFlow::ShareFlow(QuickShareApi& api, std::optional<ShareSelf> self, QObject* parent)
    : ShareFlowBase(parent), api_(api), self_(std::move(self)) {}

// The handle must be taken before deciding(), which reads the staff name from it and starts
// waiting on it for a withdrawal. With for_code_ false, after_request() ends the flow instead of
// waiting for another requester.
ShareFlow* ShareFlow::forRequest(QuickShareApi& api, bool control, SharingHandlePtr handle, PeerInfo requester,
                                 QObject* parent) {
  auto* flow = new ShareFlow(api, std::nullopt, parent);
  flow->for_code_ = false;
  flow->take_handle(std::move(handle));
  flow->deciding(std::move(requester), control);
  return flow;
}

ShareFlow* ShareFlow::approved(QuickShareApi& api, bool clipboard, bool control, SharingHandlePtr handle,
                               PeerInfo requester, QObject* parent) {
  auto* flow = new ShareFlow(api, std::nullopt, parent);
  flow->for_code_ = false;
  flow->take_handle(std::move(handle));
  // requester_ and control_ are set before begin_session(), which builds the bar text from them.
  // path_ stays empty on this route, as approve_run is what fills it.
  flow->requester_ = std::move(requester);
  flow->control_ = control;
  flow->clipboard_ = control && clipboard;
  flow->begin_session();
  return flow;
}

ShareFlow::~ShareFlow() {
  // The coroutine receives its own copy of the handle pointer, so it does not touch the flow being
  // destroyed. An ended flow is skipped because end() has already launched the stop.
  if (stage_ != ShareStage::Ended && handle_)
    run_detached(stop_and_log(handle_, "the flow went"), "stopping the share");
}

// The leading space belongs to the text, as begin_session() joins it directly to the name: "Ana"
// becomes "Ana is controlling this device".
QString ShareFlow::controllingText() { return QCoreApplication::translate("ShareFlow", " is controlling this device"); }

QString ShareFlow::viewingText() { return QCoreApplication::translate("ShareFlow", " is viewing this screen"); }

QString ShareFlow::connectionLostText() { return QCoreApplication::translate("ShareFlow", "The connection dropped."); }

QVariant ShareFlow::requester() const {
  // Wrapping nullptr gives QML a real null; an invalid QVariant would arrive there as undefined.
  if (!requester_) return QVariant::fromValue(nullptr);
  return peer_map(*requester_);
}

QString ShareFlow::link() const { return handle_ ? handle_->link() : QString(); }

QDateTime ShareFlow::expiresAt() const {
  if (!handle_) return {};
  return handle_->expiresAt().value_or(QDateTime());
}

// Worked out at each read: an expiry 90 seconds ahead gives 90, one 5 seconds past gives 0, and -1
// is kept for no expiry. Passing time emits no changed(), so a page that counts down has to read
// again by itself.
int ShareFlow::secondsLeft() const {
  const QDateTime expires = expiresAt();
  if (!expires.isValid()) return -1;
  return static_cast<int>(std::max<qint64>(0, QDateTime::currentDateTime().secsTo(expires)));
}

bool ShareFlow::clipboardPossible() const { return handle_ && handle_->clipboardPossible(); }

bool ShareFlow::clipboardOpen() const { return handle_ && handle_->clipboardOpen(); }

void ShareFlow::post_notice(ShareNoticeKind kind, const QString& failure, const QString& text) {
  // Passing this as the context drops a waiting notice if the flow is deleted first. The queueing
  // also lets end() post its notice before it sets the stage: receivers still find the flow in
  // Ended.
  QMetaObject::invokeMethod(
      this, [this, kind, failure, text] { emit notice(kind, failure, text); }, Qt::QueuedConnection);
}

// Does not undo links to an earlier handle; renew() calls drop_handle_links() for that before a
// new share is started.
void ShareFlow::take_handle(SharingHandlePtr handle) {
  handle_ = std::move(handle);
  if (handle_) connect(handle_.get(), &SharingHandle::clipboardOpenChanged, this, &ShareFlow::changed);
}

// Cuts both the clipboard link from take_handle() and the stopAsked link from begin_session(), so
// a late signal of an old handle cannot act on this flow.
void ShareFlow::drop_handle_links() {
  if (handle_) disconnect(handle_.get(), nullptr, this, nullptr);
  if (followed_files_) disconnect(followed_files_, nullptr, this, nullptr);
  followed_files_ = nullptr;
}

// A text the file model holds is shown once: taken out, then a notice.
void ShareFlow::take_file_notice() {
  if (!followed_files_) return;
  std::optional<QString> text = followed_files_->notice();
  if (!text) return;
  // The text was copied out first. If clearing it raises noticeChanged again, the nested call
  // finds no text and returns, so the notice is not doubled.
  followed_files_->setNotice(std::nullopt);
  post_notice(ShareNoticeKind::ShareText, {}, *text);
}

void ShareFlow::start(const QString& typedName) {
  if (stage_ == ShareStage::Ended) return;
  // An account share goes by seen_as and ignores the typed name. renew_run also comes through
  // here, so these values are read afresh for the renewed share.
  from_account_ = self_ && self_->from_account;
  name_ = from_account_ ? self_->seen_as : peer_name(typedName);
  stage_ = ShareStage::Starting;
  code_.reset();
  code_failed_ = false;
  code_voided_ = false;
  // From here on, results of an earlier start, code request or wait for a requester no longer
  // match and are dropped.
  const int generation = ++generation_;
  notify();
  PeerInfo me;
  // details is a std::function and may be empty even for an account share; the device is then
  // described under name_ as for a typed name.
  if (from_account_ && self_->details) {
    me = self_->details();
  } else {
    api_.rememberName(NameRole::sharing, name_);
    me = api_.thisDevice(name_);
  }
  run_detached(start_run(this, api_, std::move(me), generation), "starting a share");
}

// Static with a QPointer because a member coroutine would resume on a dangling this if the flow
// were deleted during the wait. The pointer is tested before any field is read. The api is held by
// reference and so must outlive the call.
QCoro::Task<void> ShareFlow::start_run(QPointer<ShareFlow> self, QuickShareApi& api, PeerInfo me, int generation) {
  SharingHandlePtr handle;
  std::optional<ShareFailure> failure;
  try {
    QCoro::Task<SharingHandlePtr> starting = api.startShare(std::move(me));
    handle = co_await starting;
  } catch (ShareFailure f) {
    failure = f;
  }
  if (failure) {
    if (self && self->generation_ == generation) self->end(*failure);
    co_return;
  }
  // A share nobody waits for any more must not keep running in the core.
  if (!self || self->generation_ != generation) {
    run_detached(stop_and_log(handle, "a late share"), "stopping the share");
    co_return;
  }
  // The handle goes in first, since to_waiting() and show_code() both hand handle_ to their
  // coroutines. to_waiting() leaves the generation alone, so the one passed on is still current.
  self->take_handle(std::move(handle));
  self->to_waiting();
  self->show_code(generation);
}

// Clears what belonged to the last requester but keeps the code and its flags, as the same share
// may go on waiting with the same code. Callers raise the generation beforehand where older work
// must be dropped.
void ShareFlow::to_waiting() {
  stage_ = ShareStage::Waiting;
  requester_.reset();
  staff_name_.reset();
  busy_ = false;
  control_setup_ = false;
  control_check_ = ControlCheck::Ready;
  notify();
  run_detached(request_run(this, handle_, generation_), "waiting for a request");
}

void ShareFlow::show_code(int generation) { run_detached(code_run(this, handle_, generation), "asking for the code"); }

QCoro::Task<void> ShareFlow::code_run(QPointer<ShareFlow> self, SharingHandlePtr handle, int generation) {
  std::optional<QString> code;
  std::optional<ShareFailure> failure;
  try {
    QCoro::Task<QString> asking = handle->requestCode();
    code = co_await asking;
  } catch (ShareFailure f) {
    failure = f;
  }
  if (!self || self->generation_ != generation || self->stage_ == ShareStage::Ended) co_return;
  if (failure) {
    // The link still works; the page offers to ask again.
    self->code_failed_ = true;
    self->notify();
    self->post_notice(ShareNoticeKind::ShareFailed, share_failure_name(*failure));
    co_return;
  }
  self->code_ = *code;
  self->notify();
}

QCoro::Task<void> ShareFlow::request_run(QPointer<ShareFlow> self, SharingHandlePtr handle, int generation) {
  std::optional<PeerInfo> requester;
  std::optional<ShareFailure> failure;
  try {
    QCoro::Task<PeerInfo> waiting = handle->waitForRequest();
    requester = co_await waiting;
  } catch (ShareFailure f) {
    failure = f;
  }
  if (!self || self->generation_ != generation || self->stage_ == ShareStage::Ended) co_return;
  // Comparing the optional directly is fine without a failure: an empty one equals no value.
  if (failure == ShareFailure::locked && self->for_code_) {
    // Wrong codes closed the code route; the share waits on by its link.
    self->code_.reset();
    self->code_voided_ = true;
    self->notify();
    // The wait restarts under the same generation, so the flow stays in Waiting and a request by
    // the link is still heard. code_voided_ is what lets requestCodeAgain() through later.
    run_detached(request_run(self, std::move(handle), generation), "waiting for a request");
    co_return;
  }
  if (failure) {
    if (!self->stopping_) self->end(*failure);
    co_return;
  }
  // A code share starts each request with control off; it is granted only if setControl(true)
  // follows.
  self->deciding(std::move(*requester), false);
}

void ShareFlow::deciding(PeerInfo requester, bool control) {
  stage_ = ShareStage::Deciding;
  requester_ = std::move(requester);
  staff_name_ = handle_ ? handle_->requesterStaffName() : std::nullopt;
  if (staff_name_) staff_name_ = peer_name(*staff_name_);
  control_ = control;
  clipboard_ = false;
  busy_ = false;
  control_setup_ = false;
  control_check_ = ControlCheck::Ready;
  // Entering Deciding disowns a code request still under way; after_request() makes up for it. The
  // new number goes to the withdrawal wait, which thereby lapses once the session begins.
  const int generation = ++generation_;
  notify();
  run_detached(withdrawn_run(this, handle_, generation), "waiting for a withdrawal");
}

QCoro::Task<void> ShareFlow::withdrawn_run(QPointer<ShareFlow> self, SharingHandlePtr handle, int generation) {
  bool withdrawn = false;
  std::optional<ShareFailure> failure;
  try {
    QCoro::Task<bool> waiting = handle->waitUntilWithdrawn();
    withdrawn = co_await waiting;
  } catch (ShareFailure f) {
    failure = f;
  }
  // While an answer is under way, that answer decides.
  if (!self || self->generation_ != generation || self->busy_ || self->stage_ == ShareStage::Ended) co_return;
  if (failure) {
    self->end(*failure);
    co_return;
  }
  // False means that the wait ended without a withdrawal, so the flow is left as it is.
  if (!withdrawn) co_return;
  self->post_notice(ShareNoticeKind::RequestWithdrawn);
  self->after_request();
}

void ShareFlow::after_request() {
  if (!for_code_) {
    end();
    return;
  }
  ++generation_;
  to_waiting();
  // A code that came back while someone was asking was dropped with its
  // generation; without this the page would wait for it for good.
  if (!code_ && !code_failed_ && !code_voided_) show_code(generation_);
}

void ShareFlow::requestCodeAgain() {
  // Clearing the two flags below makes a second call return here, so repeated clicks do not start
  // two requests. The generation is not raised, because the running wait for a requester must stay
  // valid.
  if (!handle_ || (!code_failed_ && !code_voided_)) return;
  code_failed_ = false;
  code_voided_ = false;
  notify();
  show_code(generation_);
}

void ShareFlow::setControl(bool value) {
  if (stage_ != ShareStage::Deciding) return;
  control_ = value;
  // Switching control off also closes the set-up. recheck_run and control_problem_run test
  // control_setup_ when they return, so their late answers are dropped.
  if (!value) {
    control_setup_ = false;
    control_check_ = ControlCheck::Ready;
  }
  notify();
}

void ShareFlow::setClipboard(bool value) {
  if (stage_ != ShareStage::Deciding) return;
  // Kept even while control is off; approve_run masks it then, so switching control back on brings
  // the choice back.
  clipboard_ = value;
  notify();
}

void ShareFlow::approve() {
  if (stage_ != ShareStage::Deciding || busy_ || !handle_) return;
  run_detached(approve_run(this, api_, handle_, generation_), "approving a request");
}

QCoro::Task<void> ShareFlow::approve_run(QPointer<ShareFlow> self, QuickShareApi& api, SharingHandlePtr handle,
                                         int generation) {
  // self needs no test yet: a QCoro task runs at once up to its first suspension, still inside
  // approve(). busy_ is raised only after the check, so two approve() calls may both be checking;
  // the first to go on sets busy_ and the other stops at the test below.
  if (self->control_) {
    QCoro::Task<ControlCheck> checking = api.checkControl();
    const ControlCheck check = co_await checking;
    // The request may have gone, or been answered, during the check.
    if (!self || self->generation_ != generation || self->busy_ || self->stage_ != ShareStage::Deciding) co_return;
    // control_ is read again because the user may have switched it off during the check; the
    // approval then goes on as viewing only.
    if (check != ControlCheck::Ready && self->control_) {
      self->control_setup_ = true;
      self->control_check_ = check;
      self->notify();
      run_detached(control_problem_run(self, api, generation), "asking what control lacks");
      co_return;
    }
  }
  self->busy_ = true;
  self->notify();
  const bool control = self->control_;
  // The clipboard is shared only along with control: clipboard_ true with control false sends
  // approve(false, false).
  const bool clipboard = control && self->clipboard_;

  ConnectionPath path = ConnectionPath::unknown;
  std::optional<ShareFailure> failure;
  try {
    QCoro::Task<ConnectionPath> approving = handle->approve(control, clipboard);
    path = co_await approving;
  } catch (ShareFailure f) {
    failure = f;
  }
  // A flow that went stopped its share; one that ended did too.
  if (!self || self->stage_ == ShareStage::Ended) co_return;
  if (!failure) {
    // Set before begin_session(), whose changed() announces it together with the new stage.
    self->path_ = path;
    noteApprovedSession();
    self->begin_session();
    co_return;
  }
  // A cancelled approval counts as a request that went, not as a broken share: a code share waits
  // for the next requester.
  if (*failure == ShareFailure::cancelled) {
    self->after_request();
    co_return;
  }
  QCoro::Task<void> stopping = stop_and_log(handle, "approving failed");
  co_await stopping;
  // Tested again because the flow may have been deleted while the stop was awaited.
  if (self) self->end(*failure);
}

void ShareFlow::checkControlSetup() {
  if (!control_setup_ || !handle_) return;
  run_detached(recheck_run(this, api_, generation_), "checking control again");
}

QCoro::Task<void> ShareFlow::recheck_run(QPointer<ShareFlow> self, QuickShareApi& api, int generation) {
  QCoro::Task<ControlCheck> checking = api.checkControl();
  const ControlCheck check = co_await checking;
  if (!self || self->generation_ != generation || !self->control_setup_) co_return;
  if (check != ControlCheck::Ready) {
    self->control_check_ = check;
    self->notify();
    run_detached(control_problem_run(self, api, generation), "asking what control lacks");
    co_return;
  }
  self->control_setup_ = false;
  self->control_check_ = ControlCheck::Ready;
  self->notify();
  // approve() makes its own control check, so a permission lost in between brings the set-up back
  // instead of a session without control.
  if (self->stage_ == ShareStage::Deciding && self->control_ && !self->busy_) self->approve();
}

// Fetches the wording after the set-up has already been announced, so the page gets it with a
// second changed(). An answer that comes after the set-up closed is ignored.
QCoro::Task<void> ShareFlow::control_problem_run(QPointer<ShareFlow> self, QuickShareApi& api, int generation) {
  QCoro::Task<MacPermissions> asking = api.macPermissions();
  const MacPermissions permissions = co_await asking;
  if (!self || self->generation_ != generation || !self->control_setup_) co_return;
  self->control_problem_ = display_problem_text(permissions.control_problem);
  self->control_settings_ = permissions.settings;
  self->notify();
}

void ShareFlow::openControlSettings() {
  if (handle_) api_.openControlSettings();
}

void ShareFlow::reject() {
  if (stage_ != ShareStage::Deciding || busy_ || !handle_) return;
  // Raised at once, unlike in approve(), as no check comes first. It shuts out a second answer and
  // makes withdrawn_run leave the outcome to this one.
  busy_ = true;
  notify();
  run_detached(reject_run(this, handle_), "declining a request");
}

QCoro::Task<void> ShareFlow::reject_run(QPointer<ShareFlow> self, SharingHandlePtr handle) {
  std::optional<ShareFailure> failure;
  try {
    QCoro::Task<void> declining = handle->reject();
    co_await declining;
  } catch (ShareFailure f) {
    failure = f;
  }
  if (!self) co_return;
  // A failed decline is only reported; the flow still moves on through after_request().
  if (failure && !self->stopping_) self->post_notice(ShareNoticeKind::ShareFailed, share_failure_name(*failure));
  if (self->stage_ == ShareStage::Ended) co_return;
  self->after_request();
}

void ShareFlow::begin_session() {
  stage_ = ShareStage::Sharing;
  busy_ = false;
  // Drops the withdrawal wait and anything else begun while deciding.
  ++generation_;
  const QString typed = requester_ ? peer_name(qtext(requester_->typed_name)) : QString();
  auto* session = new ApprovedSession(handle_, typed + (control_ ? controllingText() : viewingText()), this);
  approved_session_ = session;
  connect(handle_.get(), &SharingHandle::stopAsked, this, [this] {
    if (stage_ == ShareStage::Sharing && !stopping_) stop();
  });
  if (SessionFiles* files = handle_->files()) {
    followed_files_ = files;
    connect(files, &SessionFiles::noticeChanged, this, &ShareFlow::take_file_notice);
    // A text set before the connection above would raise no signal any more, so the model is read
    // once at the start.
    take_file_notice();
  }
  notify();
  run_detached(follow_run(this, session->firstFrame(), session->ended()), "following the session");
  // Catches a stop asked before the stopAsked connection was made. The stage is tested again
  // because listeners of notify() run directly and may already have stopped or ended the flow.
  if (handle_->stopWasAsked() && stage_ == ShareStage::Sharing && !stopping_) stop();
}

QCoro::Task<void> ShareFlow::follow_run(QPointer<ShareFlow> self, Settled<Nothing> first_frame,
                                        Settled<Nothing> ended) {
  std::optional<ShareFailure> failure;
  try {
    auto first = first_frame.waiter();
    co_await first;
  } catch (ShareFailure f) {
    failure = f;
  }
  if (!self || self->stage_ == ShareStage::Ended) co_return;
  if (failure) {
    self->end(*failure);
    co_return;
  }
  self->started_at_ = QDateTime::currentDateTime();
  self->notify();
  try {
    auto over = ended.waiter();
    co_await over;
  } catch (ShareFailure f) {
    failure = f;
  }
  if (!self) co_return;
  // The session ran, so its broken connection was the one to the viewer,
  // not the server that network's own text speaks of.
  if (failure == ShareFailure::network) {
    self->end(*failure, connectionLostText());
    co_return;
  }
  // An end without a failure is reported as peer_left, so the user gets a notice when the session
  // finishes by itself. If the flow is stopping, end() keeps that notice back.
  self->end(failure.value_or(ShareFailure::peer_left));
}

void ShareFlow::stop() {
  if (stage_ == ShareStage::Ended || stopping_) return;
  // Never reset, so a flow can be stopped once. Stopping during Starting finds no handle: stop_run
  // ends the flow at once, and the share that start_run later receives fails its generation test
  // and is stopped there.
  stopping_ = true;
  ++generation_;
  notify();
  run_detached(stop_run(this, handle_), "stopping the share");
}

QCoro::Task<void> ShareFlow::stop_run(QPointer<ShareFlow> self, SharingHandlePtr handle) {
  // A failing stop still ends the flow: it never stays in stopping.
  if (handle) {
    QCoro::Task<void> stopping = stop_and_log(handle, "the user stopped");
    co_await stopping;
  }
  if (self) self->end();
}

void ShareFlow::renew(const QString& name) {
  if (stage_ != ShareStage::Starting && stage_ != ShareStage::Waiting) return;
  drop_handle_links();
  // Emptying handle_ makes link() return an empty string and leaves the old share to renew_run
  // alone; end() or the destructor will not stop it again meanwhile.
  SharingHandlePtr old = std::exchange(handle_, nullptr);
  ++generation_;
  // The page shows the share being made, never the old link, meanwhile.
  stage_ = ShareStage::Starting;
  code_.reset();
  code_failed_ = false;
  code_voided_ = false;
  notify();
  run_detached(renew_run(this, std::move(old), name.isEmpty() ? name_ : name), "renewing the share");
}

QCoro::Task<void> ShareFlow::renew_run(QPointer<ShareFlow> self, SharingHandlePtr old, QString name) {
  if (old) {
    QCoro::Task<void> stopping = stop_and_log(old, "renewing");
    co_await stopping;
  }
  // The flow may have been stopped while the old share was closing; without this test a new share
  // would be asked for after the end.
  if (!self || self->stage_ == ShareStage::Ended) co_return;
  self->start(name);
}

void ShareFlow::end(std::optional<ShareFailure> failure, const QString& text) {
  // Several paths may arrive here for one share, such as stop_run and follow_run after a stop. The
  // first one decides, and later ones change nothing.
  if (stage_ == ShareStage::Ended) return;
  // While stopping, a failure is taken as a result of the stop and not shown to the user.
  if (failure && !stopping_) post_notice(ShareNoticeKind::ShareFailed, share_failure_name(*failure), text);
  stage_ = ShareStage::Ended;
  ++generation_;
  drop_handle_links();
  // Not awaited: the flow counts as ended right away. handle_ is kept, so the link and expiry can
  // still be read afterwards.
  if (handle_) run_detached(stop_and_log(handle_, "the flow ended"), "stopping the share");
  notify();
}

// True without a handle, because false would make the page say that a link was copied.
bool ShareFlow::sendLink() { return handle_ ? handle_->sendLink() : true; }

void ShareFlow::setSharedClipboard(bool open) {
  if (stage_ != ShareStage::Sharing || !handle_) return;
  run_detached(set_shared_clipboard(handle_, open), "switching the shared clipboard");
}

// ---- PendingAnswer, PermissionChecks

void PendingAnswer::then(const QJSValue& callback) {
  callback_ = callback;
  run();
}

void PendingAnswer::answer(const QVariant& value) {
  // The answer can come before then(), as the coroutine may finish inside the call that made this
  // object. deleteLater() waits for the event loop, so a script that calls then() in the same step
  // still finds value_.
  value_ = value;
  // Nobody asked for it: then() can only come in the step that made it.
  if (!callback_.isCallable()) deleteLater();
  run();
}

void PendingAnswer::run() {
  if (!value_ || !callback_.isCallable()) return;
  // Taken out before the call, so a nested answer() from within the callback cannot run it a
  // second time.
  QJSValue callback = std::exchange(callback_, QJSValue());
  QJSEngine* engine = qjsEngine(this);
  if (engine == nullptr) {
    deleteLater();
    return;
  }
  // A script exception comes back as an error value rather than a C++ exception; it is logged and
  // the object still goes.
  const QJSValue result = callback.call({engine->toScriptValue(*value_)});
  if (result.isError()) qWarning("ui: a permission answer's callback failed: %s", qPrintable(result.toString()));
  deleteLater();
}

namespace {

QCoro::Task<void> answer_permissions(QuickShareApi& api, QPointer<PendingAnswer> pending) {
  QCoro::Task<MacPermissions> asking = api.macPermissions();
  const MacPermissions permissions = co_await asking;
  if (pending) {
    pending->answer(QVariantMap{{QStringLiteral("screenRecording"), permissions.screen_recording},
                                {QStringLiteral("accessibility"), permissions.control},
                                {QStringLiteral("screenProblem"), display_problem_text(permissions.screen_problem)},
                                {QStringLiteral("fix"), display_fix_text()},
                                {QStringLiteral("settings"), permissions.settings}});
  }
}

QCoro::Task<void> answer_reset(QuickShareApi& api, MacPermission permission, QPointer<PendingAnswer> pending) {
  QCoro::Task<bool> resetting = api.resetMacPermission(permission);
  const bool reset = co_await resetting;
  if (pending) pending->answer(reset);
}

MacPermission permission_of(int permission) {
  // Any number other than 1 means screen recording: 0 does, and so would 7.
  return permission == 1 ? MacPermission::accessibility : MacPermission::screenRecording;
}

}  // namespace

PendingAnswer* PermissionChecks::pending() {
  // Kept by its maker until it has answered, whatever the script does.
  auto* pending = new PendingAnswer(this);
  QQmlEngine::setObjectOwnership(pending, QQmlEngine::CppOwnership);
  return pending;
}

PendingAnswer* PermissionChecks::macPermissions() {
  PendingAnswer* answer = pending();
  // Even if the answer is given inside this call, the object is deleted only later, so the pointer
  // returned below is still valid.
  run_detached(answer_permissions(api_, answer), "checking the permissions");
  return answer;
}

PendingAnswer* PermissionChecks::resetMacPermission(int permission) {
  PendingAnswer* answer = pending();
  run_detached(answer_reset(api_, permission_of(permission), answer), "resetting a permission");
  return answer;
}

void PermissionChecks::openMacSettings(int permission) { api_.openMacSettings(permission_of(permission)); }

// ---- ActiveShare

ActiveShare::ActiveShare(QuickShareApi& api, QObject* parent)
    : QObject(parent), api_(api), permissions_(new PermissionChecks(api, this)) {}

void ActiveShare::set(ShareFlow* flow) {
  if (flow_ == flow) return;
  flow_ = flow;
  emit changed();
}

void ActiveShare::begin(ShareFlow* flow) {
  set(flow);
  if (flow == nullptr) return;
  // Beginning the same flow twice must not forward each notice twice.
  connect(flow, &ShareFlow::notice, this, &ActiveShare::notice, Qt::UniqueConnection);
  // The lambda needs its own connection to cut it, but that exists only once connect() returns;
  // the shared pointer is captured first and filled afterwards.
  auto ending = std::make_shared<QMetaObject::Connection>();
  *ending = connect(flow, &ShareFlow::changed, this, [this, flow, ending] {
    if (flow->stage() != ShareStage::Ended) return;
    // Only this link is cut. The notice link stays, so a failure queued by end() still gets
    // through.
    disconnect(*ending);
    // A newer flow may have been begun meanwhile; the end of an older one must not clear it.
    if (flow_ == flow) set(nullptr);
  });
  connect(flow, &QObject::destroyed, this, [this] {
    // A deleted flow empties flow_ without a signal, so observers are told here. QObject clears
    // guarded pointers before it emits destroyed, which is why isNull() already holds; with a
    // newer flow in place nothing is emitted.
    if (flow_.isNull()) emit changed();
  });
}

ShareFlow* ActiveShare::newShare() {
  // An ended flow is kept until the next one is made, so a page can go on showing how it ended.
  // One that has not ended is left alone, and deleteLater() spares callers still on the stack.
  if (made_ && made_ != flow_ && made_->stage() == ShareStage::Ended) made_->deleteLater();
  // self_ is asked for each new share, so a change of account counts from the next one on. No
  // share is requested until start() is called.
  auto* flow = new ShareFlow(api_, self_ ? self_() : std::nullopt, this);
  QQmlEngine::setObjectOwnership(flow, QQmlEngine::CppOwnership);
  made_ = flow;
  begin(flow);
  return flow;
}

}  // namespace nivor::ui
