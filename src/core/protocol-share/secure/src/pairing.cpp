#include "nivor/secure/pairing.h"

#include <array>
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
  explicit Wiped(Bytes& bytes) : bytes_(bytes) {}
  ~Wiped() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  Bytes& bytes_;
};

PairingResult failed(SecureError error) { return PairingResult(std::unexpect, std::move(error)); }

SecureError crypto_error(std::string_view what) { return SecureError::crypto(std::string(what)); }

SecureError spake_error(Spake2Error error) {
  if (error == Spake2Error::invalid_message) {
    return SecureError::protocol(std::string(kInvalidSpakeMessage));
  }
  return crypto_error("SPAKE2 group arithmetic failed");
}

SecureResult<noise::Handshake> noise_builder(const Spake2Key& key, ByteView prologue,
                                             noise::Role role) {
  auto handshake = noise::Handshake::create(role, key, prologue);
  if (!handshake) return std::unexpected(crypto_error(noise::noise_error_text(handshake.error())));
  return std::move(*handshake);
}

// A refused X25519 result means the peer's ephemeral key has low order, which
// no honest peer sends: treated as a wrong secret, like any forged message.
SecureResult<Bytes> write_noise(noise::Handshake& handshake, RandomSource& random) {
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
  std::array<std::uint8_t, kNoiseBufferSize> payload{};
  auto read = handshake.read_message(message, payload);
  if (!read) return std::unexpected(SecureError::wrong_secret());
  return {};
}

PairingResult make_session(const noise::Handshake& handshake, Role role) {
  auto keys = handshake.split();
  if (!keys) return failed(crypto_error(noise::noise_error_text(keys.error())));
  auto session =
      SecureSession::create(keys->initiator_to_responder, keys->responder_to_initiator, role);
  OPENSSL_cleanse(keys->initiator_to_responder.data(), keys->initiator_to_responder.size());
  OPENSSL_cleanse(keys->responder_to_initiator.data(), keys->responder_to_initiator.size());
  return session;
}

}  // namespace

Bytes pairing_prologue(ByteView context) {
  Bytes prologue = to_bytes(kProloguePrefix);
  prologue.insert(prologue.end(), context.begin(), context.end());
  return prologue;
}

AsyncSecure<SecureSessionPtr> pair_as_viewer(PairingChannel& channel, Bytes password,
                                             Bytes context, RandomSource& random) {
  Wiped wipe_password(password);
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
  if (auto read = read_noise(*handshake, *noise2); !read) co_return failed(std::move(read.error()));

  co_return make_session(*handshake, Role::initiator);
}

AsyncSecure<SecureSessionPtr> pair_as_sharer(PairingChannel& channel, Bytes password,
                                             Bytes context, RandomSource& random) {
  Wiped wipe_password(password);
  auto spake = Spake2::start(Spake2Side::a, password, kSharerIdentity, kViewerIdentity, random);
  if (!spake) co_return failed(spake_error(spake.error()));

  channel::AsyncIo<Bytes> receiving = channel.recv();
  auto viewer_spake = co_await std::move(receiving);
  if (!viewer_spake) co_return failed(SecureError::io(std::move(viewer_spake.error())));

  Bytes spake_message(spake->message().begin(), spake->message().end());
  channel::AsyncIo<void> sending = channel.send(std::move(spake_message));
  auto sent = co_await std::move(sending);
  if (!sent) co_return failed(SecureError::io(std::move(sent.error())));

  auto key = spake->finish(*viewer_spake);
  if (!key) co_return failed(spake_error(key.error()));

  const Bytes prologue = pairing_prologue(context);
  auto handshake = noise_builder(*key, prologue, noise::Role::responder);
  OPENSSL_cleanse(key->data(), key->size());
  if (!handshake) co_return failed(std::move(handshake.error()));

  receiving = channel.recv();
  auto noise1 = co_await std::move(receiving);
  if (!noise1) co_return failed(SecureError::io(std::move(noise1.error())));
  if (auto read = read_noise(*handshake, *noise1); !read) co_return failed(std::move(read.error()));

  auto noise2 = write_noise(*handshake, random);
  if (!noise2) co_return failed(std::move(noise2.error()));
  sending = channel.send(std::move(*noise2));
  sent = co_await std::move(sending);
  if (!sent) co_return failed(SecureError::io(std::move(sent.error())));

  co_return make_session(*handshake, Role::responder);
}

}  // namespace nivor::secure
