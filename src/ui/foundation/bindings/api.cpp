// Every binding: its function id and its arguments in wire order. The table
// checks at compile time that the id's arguments, mode and result match.

#include "bindings/call.h"

namespace nivor::ui::bindings {

namespace {
// Fills the access-token position of startShare(), whose callers have no token to give. The
// position cannot be left out, since the number of arguments must equal the table's.
const Text kNoAccessToken;
constexpr bool kCanBeAsked = true;
}  // namespace

// ---- quick_share

QCoro::Task<ShareHandleImpl> CoreLibApi::startShare(const PeerInfo& me) {
  // The endpoint and platform word come from the settings, so callers give only what differs per
  // share. Arguments are encoded and dispatched before the task is returned, so the referenced
  // values need not outlive this call, and the request is under way even before the task is
  // awaited.
  return call<117>(settings_.rendezvous_endpoint, kNoAccessToken, settings_.platform_word, me);
}
QCoro::Task<ShareHandleImpl> CoreLibApi::startShareForAsk(const Text& accessToken, const PeerInfo& me,
                                                          const Text& askId, const Bytes& privateKey,
                                                          const Bytes& askingPublicKey) {
  // The two keys have the same type, so the table cannot notice them swapped: the own private key
  // goes first, then the asking side's public key.
  return call<118>(settings_.rendezvous_endpoint, accessToken, settings_.platform_word, me, askId, privateKey,
                   askingPublicKey);
}
QCoro::Task<JoinHandleImpl> CoreLibApi::startJoin(const Text& accessToken, const Text& appVersion,
                                                  const Text& target) {
  // Token, platform word, version and target are all text; only their position tells the core
  // which is which.
  return call<114>(settings_.rendezvous_endpoint, accessToken, settings_.platform_word, appVersion, target);
}
QCoro::Task<JoinHandleImpl> CoreLibApi::startJoinOwnDevice(const Text& accessToken, const Text& appVersion,
                                                           const Text& deviceId, const Bytes& privateKey,
                                                           const Bytes& targetPublicKey) {
  return call<115>(settings_.rendezvous_endpoint, accessToken, settings_.platform_word, appVersion, deviceId,
                   privateKey, targetPublicKey);
}

// ---- own_device

QCoro::Task<OwnWatchImpl> CoreLibApi::startOwnWatch(const Text& accessToken, const Text& appVersion) {
  // The last argument is fixed here, so every watch started through this method says that it can
  // be asked.
  return call<116>(settings_.rendezvous_endpoint, accessToken, settings_.platform_word, appVersion, kCanBeAsked);
}
QCoro::Task<DeviceKey> CoreLibApi::newDeviceKey() { return call<105>(); }

// ---- files

QCoro::Task<Optional<Bytes>> CoreLibApi::readPickedFile(const PickedFile& file, quint64 largestSize) {
  // An empty optional is an ordinary answer and arrives as a leading 0 byte; a failure is thrown
  // from the awaited task instead. The size limit is converted to the table's integer type before
  // it is written.
  return call<107>(file, largestSize);
}
// Returns a plain value, not a task: the calling thread waits until the core has answered.
Optional<quint64> CoreLibApi::freeSpace(const Text& path) { return call<101>(path); }

// ---- unattended

bool CoreLibApi::unattendedAvailable() { return call<120>(); }
QCoro::Task<UnattendedState> CoreLibApi::unattendedState() { return call<123>(); }
QCoro::Task<List<ReadinessCheck>> CoreLibApi::unattendedReadiness() { return call<122>(); }
// Reports a problem as a value and is synchronous, whereas setUnattended() has no result and can
// report a refusal only by throwing from its task. Both take the password and the personal words
// in the same order.
Optional<UnattendedSetFailure> CoreLibApi::unattendedPasswordProblem(const Text& password,
                                                                     const List<Text>& personal) {
  return call<121>(password, personal);
}
QCoro::Task<void> CoreLibApi::setUnattended(const Text& password, const List<Text>& personal) {
  return call<112>(password, personal);
}
QCoro::Task<void> CoreLibApi::clearUnattended() { return call<95>(); }
QCoro::Task<bool> CoreLibApi::openReadinessSettings(ReadinessItem item) { return call<106>(item); }

// ---- vnc

QCoro::Task<VncHandleImpl> CoreLibApi::startVnc(const Text& address, std::uint16_t port,
                                                const Optional<Text>& userName, const Optional<Text>& password,
                                                bool screenSharing) {
  // An absent user name or password is written as a single 0 byte, a present one as 1 followed by
  // the text. A missing name and an empty one therefore stay different for the core.
  return call<119>(address, port, userName, password, screenSharing);
}
VncAddressCheck CoreLibApi::checkVncAddress(const Text& address) { return call<94>(address); }
bool CoreLibApi::canRememberVncPassword() { return call<93>(); }
// False is a regular answer and does not throw, so callers have to look at the result. The device
// key is passed on unchanged here, in forgetVncPassword() and in savedVncPassword(), so all three
// need the same spelling.
QCoro::Task<bool> CoreLibApi::rememberVncPassword(const Text& deviceKey, const Text& password) {
  return call<108>(deviceKey, password);
}
QCoro::Task<void> CoreLibApi::forgetVncPassword(const Text& deviceKey) { return call<100>(deviceKey); }
QCoro::Task<Optional<Text>> CoreLibApi::savedVncPassword(const Text& deviceKey) { return call<109>(deviceKey); }

// ---- app, account, pictures, update

Text CoreLibApi::appVersion() { return call<91>(); }
void CoreLibApi::askNote(const Text& line) { call<92>(line); }
void CoreLibApi::setInstallFacts(const Text& installId, bool newInstall, const Text& installSource) {
  call<111>(installId, newInstall, installSource);
}
// Gives no value: success is the task finishing, and a failure or panic is thrown where it is
// awaited.
QCoro::Task<void> CoreLibApi::initApp() { return call<102>(); }

bool CoreLibApi::accountSecretAvailable() { return call<87>(); }
QCoro::Task<Optional<Text>> CoreLibApi::accountSecretRead() { return call<89>(); }
QCoro::Task<bool> CoreLibApi::accountSecretWrite(const Text& secret) { return call<90>(secret); }
QCoro::Task<void> CoreLibApi::accountSecretDelete() { return call<88>(); }
Text CoreLibApi::deviceTimeZone() { return call<98>(); }

// The picture is copied into the argument buffer before the task is returned, so the caller may
// reuse its bytes at once. Nothing here compares their length with width and height.
QCoro::Task<Optional<Bytes>> CoreLibApi::encodeJpeg(const Bytes& rgba, std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t largestSize) {
  return call<99>(rgba, width, height, largestSize);
}

QCoro::Task<InstallOutcome> CoreLibApi::installWindowsUpdate(const Text& path, quint64 size, const Text& sha256,
                                                             const Text& signature, bool flag) {
  // Path, hash and signature are all text, so a swapped pair would still compile; keep the order
  // of the table.
  return call<103>(path, size, sha256, signature, flag);
}
QCoro::Task<bool> CoreLibApi::windowsInstallsFromAfar() { return call<126>(); }

// ---- FileHandleImpl

bool FileHandleImpl::acceptIntoFolder(std::uint32_t offerId, const Text& folder, const List<Text>& names) const {
  // The wrapper goes first in each handle method. A disposed one fails before anything is
  // allocated; a live one gets an extra reference for the call, which belongs to the core once the
  // arguments are handed over.
  return api().call<2>(*this, offerId, folder, names);
}
void FileHandleImpl::cancel(std::uint32_t offerId, bool incoming) const { api().call<3>(*this, offerId, incoming); }
void FileHandleImpl::decline(std::uint32_t offerId, FileDeclineReason reason) const {
  api().call<4>(*this, offerId, reason);
}
bool FileHandleImpl::isOpen() const { return api().call<5>(*this); }
quint64 FileHandleImpl::maxFileSize() const { return api().call<6>(*this); }
// Delivers one update per call, so following a transfer means calling again after each one. The
// loop has to handle an empty optional, which is an answer and not a failure.
QCoro::Task<Optional<FileUpdate>> FileHandleImpl::nextUpdate() const { return api().call<7>(*this); }
QCoro::Task<std::uint32_t> FileHandleImpl::send(const List<PickedFile>& files) const {
  return api().call<8>(*this, files);
}

// ---- JoinHandleImpl

QCoro::Task<void> JoinHandleImpl::askForUpdate() const { return api().call<9>(*this); }
bool JoinHandleImpl::clipboardOpen() const { return api().call<10>(*this); }
RemoteDisplays JoinHandleImpl::displays() const { return api().call<12>(*this); }
// When there is a file handle, the result is a wrapper holding a reference of its own, separate
// from the join's; otherwise the leading 0 byte gives an empty optional.
std::optional<FileHandleImpl> JoinHandleImpl::files() const { return api().call<13>(*this); }
Text JoinHandleImpl::joinId() const { return api().call<14>(*this); }
std::uint32_t JoinHandleImpl::lockedSeconds() const { return api().call<15>(*this); }
void JoinHandleImpl::noteActivity() const { api().call<17>(*this); }
Optional<PictureCopy> JoinHandleImpl::pictureCopy(std::uint32_t largestWidth) const {
  return api().call<18>(*this, largestWidth);
}
QCoro::Task<bool> JoinHandleImpl::requestAccess(const PeerInfo& viewer) const { return api().call<19>(*this, viewer); }
// The ticket comes before the password; both are text, so the compiler would accept them the other
// way round.
QCoro::Task<bool> JoinHandleImpl::requestUnattended(const PeerInfo& viewer, const Text& ticket,
                                                    const Text& password) const {
  return api().call<20>(*this, viewer, ticket, password);
}
// This and the input methods below are synchronous: each call has returned before the caller makes
// the next, so events from one thread reach the core in the order they were made.
void JoinHandleImpl::sendKey(SystemKey key) const { api().call<22>(*this, key); }
void JoinHandleImpl::sendKeyboard(std::uint32_t usage, bool down) const { api().call<23>(*this, usage, down); }
// Coordinates are sent as the float's raw bits without clamping: 0.5 is 0x3F000000 and is written
// as 00 00 00 3F.
void JoinHandleImpl::sendMouseButton(PointerButton button, bool down, float x, float y) const {
  api().call<24>(*this, button, down, x, y);
}
void JoinHandleImpl::sendMouseMove(float x, float y) const { api().call<25>(*this, x, y); }
void JoinHandleImpl::sendText(const Text& text) const { api().call<26>(*this, text); }
void JoinHandleImpl::sendTouch(TouchKind kind, float x, float y) const { api().call<27>(*this, kind, x, y); }
// Horizontal comes first. Negative steps keep their sign as two's complement: -3 is written as FD
// FF FF FF.
void JoinHandleImpl::sendWheel(std::int32_t horizontal, std::int32_t vertical) const {
  api().call<28>(*this, horizontal, vertical);
}
void JoinHandleImpl::setKeyboardActive(bool active) const { api().call<30>(*this, active); }
QCoro::Task<void> JoinHandleImpl::setOnScreen(bool onScreen) const { return api().call<31>(*this, onScreen); }
void JoinHandleImpl::setPictureSizeOnScreen(std::uint32_t width, std::uint32_t height) const {
  api().call<32>(*this, width, height);
}
PeerInfo JoinHandleImpl::sharer() const { return api().call<33>(*this); }
QCoro::Task<void> JoinHandleImpl::showDisplay(std::uint32_t displayId) const {
  return api().call<34>(*this, displayId);
}
QCoro::Task<void> JoinHandleImpl::stop() const { return api().call<35>(*this); }
Text JoinHandleImpl::updateOffered() const { return api().call<37>(*this); }
VideoStats JoinHandleImpl::videoStats() const { return api().call<38>(*this); }
// May stay pending as long as the join lasts. The call has its own handle reference and the
// waiting task shares ownership of the core library object, so dropping this wrapper meanwhile
// takes neither away.
QCoro::Task<void> JoinHandleImpl::waitUntilEnded() const { return api().call<39>(*this); }

// ---- OwnWatchImpl

QCoro::Task<void> OwnWatchImpl::close() const { return api().call<40>(*this); }
QCoro::Task<void> OwnWatchImpl::decline(const Text& askId) const { return api().call<41>(*this, askId); }
// Yields a single event; call it again to receive the next.
QCoro::Task<OwnEvent> OwnWatchImpl::nextEvent() const { return api().call<42>(*this); }

// ---- ShareHandleImpl

bool ShareHandleImpl::adminServiceRefuses() const { return api().call<43>(*this); }
bool ShareHandleImpl::adminWindowsReachable() const { return api().call<44>(*this); }
// Two flags of the same type: control first, clipboard second. Swapping them would compile and
// grant the wrong right.
QCoro::Task<ConnectionPath> ShareHandleImpl::approve(bool control, bool clipboard) const {
  return api().call<45>(*this, control, clipboard);
}
QCoro::Task<UnlockOutcome> ShareHandleImpl::checkUnlock(const Text& accessToken, const Text& askingDeviceId) const {
  CoreLibApi& core = api();
  // The verification key is taken from the settings and not from the caller, and it precedes the
  // token on the wire.
  return core.call<46>(*this, core.settings().verification_key, accessToken, askingDeviceId);
}
bool ShareHandleImpl::clipboardOpen() const { return api().call<47>(*this); }
bool ShareHandleImpl::clipboardPossible() const { return api().call<48>(*this); }
QCoro::Task<void> ShareHandleImpl::endForUpdate() const { return api().call<49>(*this); }
std::optional<FileHandleImpl> ShareHandleImpl::files() const { return api().call<50>(*this); }
Text ShareHandleImpl::link() const { return api().call<51>(*this); }
QCoro::Task<Text> ShareHandleImpl::nextUpdateOrder() const { return api().call<53>(*this); }
QCoro::Task<void> ShareHandleImpl::offerUpdate(const Text& version) const { return api().call<54>(*this, version); }
QCoro::Task<void> ShareHandleImpl::reject() const { return api().call<55>(*this); }
QCoro::Task<Text> ShareHandleImpl::requestCode() const { return api().call<56>(*this); }
Optional<Text> ShareHandleImpl::requesterStaffName() const {
  CoreLibApi& core = api();
  return core.call<57>(*this, core.settings().verification_key);
}
// An empty optional is not the same as 0 seconds, so test for a value before using the number.
Optional<std::uint32_t> ShareHandleImpl::secondsLeft() const { return api().call<58>(*this); }
QCoro::Task<bool> ShareHandleImpl::setClipboard(bool open) const { return api().call<60>(*this, open); }
QCoro::Task<void> ShareHandleImpl::stop() const { return api().call<61>(*this); }
Optional<Text> ShareHandleImpl::unlockEntryId() const { return api().call<62>(*this); }
QCoro::Task<void> ShareHandleImpl::waitForFirstFrame() const { return api().call<63>(*this); }
QCoro::Task<PeerInfo> ShareHandleImpl::waitForRequest() const { return api().call<64>(*this); }
QCoro::Task<void> ShareHandleImpl::waitUntilEnded() const { return api().call<65>(*this); }
QCoro::Task<bool> ShareHandleImpl::waitUntilWithdrawn() const { return api().call<66>(*this); }
bool ShareHandleImpl::wantsUnlock() const { return api().call<67>(*this); }

// ---- VncHandleImpl

Optional<VncCursor> VncHandleImpl::cursor() const { return api().call<68>(*this); }
std::uint32_t VncHandleImpl::cursorSerial() const { return api().call<69>(*this); }
void VncHandleImpl::nextLanguage() const { api().call<70>(*this); }
// Same shape as the join's pictureCopy() but with an id of its own. Using the join's id here would
// not compile, because the table ties each id to its handle type.
Optional<PictureCopy> VncHandleImpl::pictureCopy(std::uint32_t largestWidth) const {
  return api().call<71>(*this, largestWidth);
}
void VncHandleImpl::releaseKeys() const { api().call<72>(*this); }
Text VncHandleImpl::remoteName() const { return api().call<73>(*this); }
std::uint32_t VncHandleImpl::screenHeight() const { return api().call<74>(*this); }
std::uint32_t VncHandleImpl::screenWidth() const { return api().call<75>(*this); }
void VncHandleImpl::sendKeyboard(std::uint32_t usage, bool down) const { api().call<76>(*this, usage, down); }
void VncHandleImpl::sendKeyboardTyped(std::uint32_t usage, bool down, const Optional<Text>& typed) const {
  api().call<77>(*this, usage, down, typed);
}
// Position and buttons travel together in one call, unlike the join, which has separate calls for
// moving and for a single button.
void VncHandleImpl::sendPointer(float x, float y, std::uint8_t buttonMask) const {
  api().call<78>(*this, x, y, buttonMask);
}
void VncHandleImpl::sendText(const Text& text) const { api().call<79>(*this, text); }
void VncHandleImpl::sendWheel(std::int32_t notches) const { api().call<80>(*this, notches); }
void VncHandleImpl::setKeyboardActive(bool active) const { api().call<81>(*this, active); }
// Synchronous here, while the join's method of the same name returns a task; code shared between
// the two cannot await both.
void VncHandleImpl::setOnScreen(bool onScreen) const { api().call<82>(*this, onScreen); }
QCoro::Task<void> VncHandleImpl::stop() const { return api().call<83>(*this); }
std::uint32_t VncHandleImpl::updatesShown() const { return api().call<84>(*this); }
QCoro::Task<void> VncHandleImpl::waitUntilEnded() const { return api().call<85>(*this); }
bool VncHandleImpl::waitingForPicture() const { return api().call<86>(*this); }

}  // namespace nivor::ui::bindings
