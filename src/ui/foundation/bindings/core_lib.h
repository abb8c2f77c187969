#pragma once

// The UI side of every core call. CoreLib::instance().init() loads the core
// and runs its initialiser once; from then on core() gives the bindings.
//
//   Text version = core().appVersion();                        // synchronous
//   ShareHandleImpl share = co_await core().startShare(me);    // asynchronous
//   try { co_await share.approve(true, false); }
//   catch (ShareFailure failure) { ... }                      // the value itself
//   catch (const PanicFailure& panic) { ... panic.text() ... }
//
// Synchronous bindings return the value or throw; asynchronous ones return a
// QCoro::Task that the core completes whenever it answers (no time-out: the
// caller adds one where it needs one). A failure value of the operation's
// failure type is thrown as that enumeration value; a panic in the core as
// PanicFailure; trouble on the bridge as BridgeError or one of its kinds.
// An asynchronous binding throws at once, not through its task, when the
// call cannot be made (not initialised, a disposed wrapper, a missing export).
// GUI thread only.

#include <QCoroTask>

#include <memory>
#include <optional>

#include "bindings/core_library.h"
#include "bindings/handles.h"
#include "bindings/values.h"
#include "nivor/ui/host.h"

namespace nivor::ui::bindings {

// The values every caller sends the same: the platform word of this build,
// the rendezvous endpoint (a wss address with path "/v1", from the host's
// Endpoints) and the built-in key that verifies entry tickets and staff
// badges (43 characters of base64url).
struct BindingSettings {
  std::string platform_word = "linux";
  std::string rendezvous_endpoint;
  std::string verification_key;
};

// The settings of this build for the executable's endpoints: the endpoints'
// own verification key (the local services'), else the build's.
inline BindingSettings binding_settings(const Endpoints& endpoints, std::string verification_key) {
  BindingSettings settings;
  settings.rendezvous_endpoint = endpoints.rendezvous_url.toStdString();
  settings.verification_key =
      endpoints.verification_key.isEmpty() ? std::move(verification_key) : endpoints.verification_key.toStdString();
  return settings;
}

class ArgWriter;

class CoreLibApi : public std::enable_shared_from_this<CoreLibApi> {
 public:
  CoreLibApi(std::shared_ptr<const CoreLibrary> library, BindingSettings settings)
      : wire_(std::move(library)), settings_(std::move(settings)) {}

  const CoreLibWire& wire() const { return wire_; }
  const BindingSettings& settings() const { return settings_; }

  // quick_share (each sends the endpoint and the platform word; startShare an
  // empty access token). All throw ShareFailure.
  QCoro::Task<ShareHandleImpl> startShare(const PeerInfo& me);
  QCoro::Task<ShareHandleImpl> startShareForAsk(const Text& accessToken, const PeerInfo& me, const Text& askId,
                                                const Bytes& privateKey, const Bytes& askingPublicKey);
  QCoro::Task<JoinHandleImpl> startJoin(const Text& accessToken, const Text& appVersion, const Text& target);
  QCoro::Task<JoinHandleImpl> startJoinOwnDevice(const Text& accessToken, const Text& appVersion,
                                                 const Text& deviceId, const Bytes& privateKey,
                                                 const Bytes& targetPublicKey);

  // own_device (throw ShareFailure); startOwnWatch says this device can be asked.
  QCoro::Task<OwnWatchImpl> startOwnWatch(const Text& accessToken, const Text& appVersion);
  QCoro::Task<DeviceKey> newDeviceKey();

  // files
  QCoro::Task<Optional<Bytes>> readPickedFile(const PickedFile& file, quint64 largestSize);
  Optional<quint64> freeSpace(const Text& path);

  // unattended
  bool unattendedAvailable();
  QCoro::Task<UnattendedState> unattendedState();
  QCoro::Task<List<ReadinessCheck>> unattendedReadiness();
  // Returned as a value, never thrown.
  Optional<UnattendedSetFailure> unattendedPasswordProblem(const Text& password, const List<Text>& personal);
  QCoro::Task<void> setUnattended(const Text& password, const List<Text>& personal);  // throws UnattendedSetFailure
  QCoro::Task<void> clearUnattended();
  QCoro::Task<bool> openReadinessSettings(ReadinessItem item);

  // vnc
  QCoro::Task<VncHandleImpl> startVnc(const Text& address, std::uint16_t port, const Optional<Text>& userName,
                                      const Optional<Text>& password, bool screenSharing);  // throws VncFailure
  VncAddressCheck checkVncAddress(const Text& address);
  bool canRememberVncPassword();
  QCoro::Task<bool> rememberVncPassword(const Text& deviceKey, const Text& password);
  QCoro::Task<void> forgetVncPassword(const Text& deviceKey);
  QCoro::Task<Optional<Text>> savedVncPassword(const Text& deviceKey);

  // app
  Text appVersion();
  void askNote(const Text& line);
  void setInstallFacts(const Text& installId, bool newInstall, const Text& installSource);
  QCoro::Task<void> initApp();  // run by CoreLib::init

  // account
  bool accountSecretAvailable();
  QCoro::Task<Optional<Text>> accountSecretRead();
  QCoro::Task<bool> accountSecretWrite(const Text& secret);
  QCoro::Task<void> accountSecretDelete();
  Text deviceTimeZone();

  // pictures
  QCoro::Task<Optional<Bytes>> encodeJpeg(const Bytes& rgba, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t largestSize);

  // update (the installer path of another platform)
  QCoro::Task<InstallOutcome> installWindowsUpdate(const Text& path, quint64 size, const Text& sha256,
                                                   const Text& signature, bool flag);
  QCoro::Task<bool> windowsInstallsFromAfar();

  // The generic call of one function id, in call.h (for the bindings' own
  // sources): arguments as the table lists them, a method's wrapper first.
  template <int Id, class... A>
  auto call(const A&... arguments);

 private:
  CoreLibWire wire_;
  BindingSettings settings_;
};

// The one entry object of the bindings.
class CoreLib {
 public:
  CoreLib() = default;
  CoreLib(const CoreLib&) = delete;
  CoreLib& operator=(const CoreLib&) = delete;

  // The process-wide one, made on first use.
  static CoreLib& instance();

  // Loads libnivor_bridge.so (load_core_library), checks its content hash,
  // registers the reply posting and the shutdown, and waits for the core's
  // init_app. Throws BridgeStateError when called a second time (the first
  // state stays), BridgeError when the core cannot be loaded or its hash
  // differs.
  QCoro::Task<void> init(BindingSettings settings);
  // The same over a given library (tests load a fake core this way).
  QCoro::Task<void> init(BindingSettings settings, std::shared_ptr<const CoreLibrary> library);

  bool ready() const { return api_ != nullptr; }
  // Throws BridgeStateError until init has stored its state.
  CoreLibApi& api() const;

 private:
  bool started_ = false;
  std::shared_ptr<CoreLibApi> api_;
};

// CoreLib::instance().api().
inline CoreLibApi& core() { return CoreLib::instance().api(); }

}  // namespace nivor::ui::bindings
