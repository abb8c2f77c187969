/*
 * Turns a shared password into an encrypted session between a viewer and a sharer. SPAKE2 derives
 * a key from the password, that key becomes the pre-shared key of a Noise handshake bound to the
 * caller's context, and the handshake's keys feed a SecureSession. Four messages travel in turn:
 * viewer SPAKE2, sharer SPAKE2, viewer Noise, sharer Noise. The viewer is one coroutine; the
 * sharer is a step object that needs start, take_spake and take_noise in that order, with a
 * coroutine that drives it over a channel.
 */
#include "nivor/secure/pairing.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include <openssl/crypto.h>

#include "noise.h"
#include "spake2.h"

namespace nivor::secure {
namespace {

// Every Noise message is written into, and every received payload read into,
// a buffer of this size.
constexpr std::size_t kNoiseBufferSize = 128;

constexpr std::string_view kInvalidSpakeMessage = "invalid SPAKE2 message";

using PairingResult = SecureResult<SecureSessionPtr>;

// Wipes a secret held in a byte vector when the flow ends, whichever way.
class Wiped {
 public:
  // Keeps a reference, so the vector must outlive this object and must not be moved from
  // meanwhile: the destructor clears only what the vector holds at that moment.
  explicit Wiped(Bytes& bytes) : bytes_(bytes) {}
  ~Wiped() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  Bytes& bytes_;
};

PairingResult failed(SecureError error) { return PairingResult(std::unexpect, std::move(error)); }

SecureError crypto_error(std::string_view what) { return SecureError::crypto(std::string(what)); }

// A bad message from the peer becomes a protocol error, while other SPAKE2 failures become crypto
// errors.
SecureError spake_error(Spake2Error error) {
  if (error == Spake2Error::invalid_message) {
    return SecureError::protocol(std::string(kInvalidSpakeMessage));
  }
  return crypto_error("SPAKE2 group arithmetic failed");
}

// The handshake copies the key into its own storage, so callers can wipe theirs as soon as this
// returns.
SecureResult<noise::Handshake> noise_builder(const Spake2Key& key, ByteView prologue,
                                             noise::Role role) {
  auto handshake = noise::Handshake::create(role, key, prologue);
  if (!handshake) return std::unexpected(crypto_error(noise::noise_error_text(handshake.error())));
  return std::move(*handshake);
}

// A refused X25519 result means the peer's ephemeral key has low order, which
// no honest peer sends: treated as a wrong secret, like any forged message.
SecureResult<Bytes> write_noise(noise::Handshake& handshake, RandomSource& random) {
  // The payload is empty, so a message takes 32 + 0 + 16 = 48 bytes of the buffer.
  std::array<std::uint8_t, kNoiseBufferSize> buffer{};
  auto written = handshake.write_message({}, buffer, random);
  if (!written) {
    if (written.error() == noise::NoiseError::dh_failed) {
      return std::unexpected(SecureError::wrong_secret());
    }
    return std::unexpected(crypto_error(noise::noise_error_text(written.error())));
  }
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*written));
}

// Any failure to read the peer's message is a wrong secret or context: the
// payload's tag covers the pre-shared key and the prologue.
SecureResult<void> read_noise(noise::Handshake& handshake, ByteView message) {
  // The peer's payload is decrypted for its tag check and then dropped. One longer than 128 bytes
  // does not fit and is reported as a wrong secret too.
  std::array<std::uint8_t, kNoiseBufferSize> payload{};
  auto read = handshake.read_message(message, payload);
  if (!read) return std::unexpected(SecureError::wrong_secret());
  return {};
}

// Works only after both Noise messages are done, since split refuses earlier. The role decides
// which of the two keys seals and which opens, so the sides must pass opposite roles.
PairingResult make_session(const noise::Handshake& handshake, Role role) {
  auto keys = handshake.split();
  if (!keys) return failed(crypto_error(noise::noise_error_text(keys.error())));
  auto session =
      SecureSession::create(keys->initiator_to_responder, keys->responder_to_initiator, role);
  // The session keeps its own copies of the keys, so these are wiped whether or not it could be
  // created.
  OPENSSL_cleanse(keys->initiator_to_responder.data(), keys->initiator_to_responder.size());
  OPENSSL_cleanse(keys->responder_to_initiator.data(), keys->responder_to_initiator.size());
  return session;
}

}  // namespace

// Both sides must supply identical context bytes. The context is not transmitted here, and a
// difference shows up as a wrong secret when the first Noise message is read.
Bytes pairing_prologue(ByteView context) {
  Bytes prologue = to_bytes(kProloguePrefix);
  prologue.insert(prologue.end(), context.begin(), context.end());
  return prologue;
}

// The coroutine holds references to channel and random across its suspensions, so both must
// outlive it. Password and context are taken by value and live in its frame.
AsyncSecure<SecureSessionPtr> pair_as_viewer(PairingChannel& channel, Bytes password,
                                             Bytes context, RandomSource& random) {
  Wiped wipe_password(password);
  // The viewer is side b and the sharer side a, yet both pass the identities in the same order,
  // sharer first.
  auto spake = Spake2::start(Spake2Side::b, password, kSharerIdentity, kViewerIdentity, random);
  if (!spake) co_return failed(spake_error(spake.error()));

  Bytes spake_message(spake->message().begin(), spake->message().end());
  channel::AsyncIo<void> sending = channel.send(std::move(spake_message));
  auto sent = co_await std::move(sending);
  if (!sent) co_return failed(SecureError::io(std::move(sent.error())));

  channel::AsyncIo<Bytes> receiving = channel.recv();
  auto sharer_spake = co_await std::move(receiving);
  if (!sharer_spake) co_return failed(SecureError::io(std::move(sharer_spake.error())));
  auto key = spake->finish(*sharer_spake);
  if (!key) co_return failed(spake_error(key.error()));

  const Bytes prologue = pairing_prologue(context);
  auto handshake = noise_builder(*key, prologue, noise::Role::initiator);
  // Wiped before the handshake result is checked, so the error path clears the key as well.
  OPENSSL_cleanse(key->data(), key->size());
  if (!handshake) co_return failed(std::move(handshake.error()));

  auto noise1 = write_noise(*handshake, random);
  if (!noise1) co_return failed(std::move(noise1.error()));
  sending = channel.send(std::move(*noise1));
  sent = co_await std::move(sending);
  if (!sent) co_return failed(SecureError::io(std::move(sent.error())));

  receiving = channel.recv();
  auto noise2 = co_await std::move(receiving);
  if (!noise2) co_return failed(SecureError::io(std::move(noise2.error())));
  // This check is the viewer's proof that the sharer derived the same key; no session is made
  // before it passes.
  if (auto read = read_noise(*handshake, *noise2); !read) co_return failed(std::move(read.error()));

  co_return make_session(*handshake, Role::initiator);
}

// Carries the sharer's progress between calls. The handshake stays empty until take_spake
// succeeds, and random is a borrowed pointer that must stay valid through take_noise.
struct SharerPairing::State {
  State(Spake2 spake, Bytes prologue, RandomSource& random)
      : spake(std::move(spake)), prologue(std::move(prologue)), random(&random) {}
  Spake2 spake;
  Bytes message;
  Bytes prologue;
  RandomSource* random;
  std::optional<noise::Handshake> handshake;
};

// These members are defined here because unique_ptr needs the complete State type to destroy it. A
// moved-from object has no state, so its other methods must not be called.
SharerPairing::SharerPairing(std::unique_ptr<State> state) : state_(std::move(state)) {}
SharerPairing::SharerPairing(SharerPairing&&) noexcept = default;
SharerPairing& SharerPairing::operator=(SharerPairing&&) noexcept = default;
SharerPairing::~SharerPairing() = default;

SecureResult<SharerPairing> SharerPairing::start(Bytes password, Bytes context, RandomSource& random) {
  Wiped wipe_password(password);
  auto spake = Spake2::start(Spake2Side::a, password, kSharerIdentity, kViewerIdentity, random);
  if (!spake) return std::unexpected(spake_error(spake.error()));
  auto state = std::make_unique<State>(std::move(*spake), pairing_prologue(context), random);
  // Copied into a Bytes because spake_message hands out a reference to one; that reference is
  // valid while this pairing's state lives.
  state->message.assign(state->spake.message().begin(), state->spake.message().end());
  return SharerPairing(std::move(state));
}

const Bytes& SharerPairing::spake_message() const { return state_->message; }

// Stores the handshake only when both the SPAKE2 finish and the Noise setup succeed, so after a
// failed first call take_noise still refuses to run.
SecureResult<void> SharerPairing::take_spake(ByteView viewer_message) {
  auto key = state_->spake.finish(viewer_message);
  if (!key) return std::unexpected(spake_error(key.error()));
  auto handshake = noise_builder(*key, state_->prologue, noise::Role::responder);
  OPENSSL_cleanse(key->data(), key->size());
  if (!handshake) return std::unexpected(std::move(handshake.error()));
  state_->handshake.emplace(std::move(*handshake));
  return {};
}

// Reads the viewer's message before writing the answer, so a viewer with the wrong password gets
// no Noise reply. The caller must deliver the returned bytes, because the viewer cannot finish
// without them.
SecureResult<std::pair<Bytes, SecureSessionPtr>> SharerPairing::take_noise(ByteView noise1) {
  if (!state_->handshake) return std::unexpected(crypto_error("the SPAKE2 message did not come first"));
  if (auto read = read_noise(*state_->handshake, noise1); !read) return std::unexpected(std::move(read.error()));
  auto noise2 = write_noise(*state_->handshake, *state_->random);
  if (!noise2) return std::unexpected(std::move(noise2.error()));
  // Must follow write_noise: that write moves the handshake to step 2, where split is allowed.
  auto session = make_session(*state_->handshake, Role::responder);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::make_pair(std::move(*noise2), std::move(*session));
}

AsyncSecure<SecureSessionPtr> pair_as_sharer(PairingChannel& channel, Bytes password,
                                             Bytes context, RandomSource& random) {
  auto pairing = SharerPairing::start(std::move(password), std::move(context), random);
  if (!pairing) co_return failed(std::move(pairing.error()));

  // The viewer speaks first, so the sharer receives before it sends.
  channel::AsyncIo<Bytes> receiving = channel.recv();
  auto viewer_spake = co_await std::move(receiving);
  if (!viewer_spake) co_return failed(SecureError::io(std::move(viewer_spake.error())));

  // The sharer's message does not depend on the viewer's, so it goes out before that one is
  // processed. A viewer whose message is then refused has still been sent this reply.
  channel::AsyncIo<void> sending = channel.send(pairing->spake_message());
  auto sent = co_await std::move(sending);
  if (!sent) co_return failed(SecureError::io(std::move(sent.error())));
  if (auto taken = pairing->take_spake(*viewer_spake); !taken) co_return failed(std::move(taken.error()));

  receiving = channel.recv();
  auto noise1 = co_await std::move(receiving);
  if (!noise1) co_return failed(SecureError::io(std::move(noise1.error())));
  auto answer = pairing->take_noise(*noise1);
  if (!answer) co_return failed(std::move(answer.error()));

  // The session already exists here but is handed over only once the send succeeds; on failure it
  // is destroyed with the answer.
  sending = channel.send(std::move(answer->first));
  sent = co_await std::move(sending);
  if (!sent) co_return failed(SecureError::io(std::move(sent.error())));
  co_return std::move(answer->second);
}

}  // namespace nivor::secure
