#pragma once

// Pairing: turns a secret both peers hold into one SecureSession. SPAKE2 turns
// the secret into a 32-byte key, which is the pre-shared key of the Noise
// handshake "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s"; its split gives the
// session's transport keys. Four messages cross:
//   1 viewer -> sharer  SPAKE2, side B   33 bytes
//   2 sharer -> viewer  SPAKE2, side A   33 bytes
//   3 viewer -> sharer  Noise message 1  48 bytes
//   4 sharer -> viewer  Noise message 2  48 bytes

#include <memory>
#include <string_view>
#include <utility>

#include "nivor/base/bytes.h"
#include "nivor/base/random.h"
#include "nivor/secure/error.h"
#include "nivor/secure/session.h"
#include "nivor/channel/byte_stream.h"

namespace nivor::secure {

// SPAKE2 identities: the sharer is side A, the viewer side B.
inline constexpr std::string_view kSharerIdentity = "nivor-sharer";
inline constexpr std::string_view kViewerIdentity = "nivor-viewer";
// Put in front of the context to make the Noise prologue.
inline constexpr std::string_view kProloguePrefix = "nivor-share/1";

// Carries whole pairing messages to and from the peer. The caller implements it
// (the rendezvous client's peer pipe; an in-memory pair in tests). A pairing
// uses one channel from one task, one operation at a time. Bounding the waits
// is the channel's job: a pairing waits on `recv` until it gives a message or
// fails.
class PairingChannel {
 public:
  virtual ~PairingChannel() = default;
  // Hands one message to the peer; completes once it has been handed on.
  virtual channel::AsyncIo<void> send(Bytes message) = 0;
  // The peer's next message.
  virtual channel::AsyncIo<Bytes> recv() = 0;
};

// "nivor-share/1" followed directly by the context.
Bytes pairing_prologue(ByteView context);

// The viewer's side (SPAKE2 side B, Noise initiator). `context` is the join id
// both sides hold. `channel` must outlive the pairing; so must `random`, which
// gives the SPAKE2 scalar and the Noise ephemeral key (tests fix it). Errors:
//   Io          the channel failed; a wrong secret shows on this side only so,
//               since the sharer then stops sending
//   Protocol    "invalid SPAKE2 message"
//   WrongSecret the sharer's Noise message did not authenticate, or its
//               ephemeral key has low order
//   Crypto      the Noise framework refused to go on
AsyncSecure<SecureSessionPtr> pair_as_viewer(PairingChannel& channel, Bytes password,
                                             Bytes context,
                                             RandomSource& random = system_random());

// The sharer's side (SPAKE2 side A, Noise responder), with the same errors. On
// WrongSecret nothing is sent after the SPAKE2 message.
AsyncSecure<SecureSessionPtr> pair_as_sharer(PairingChannel& channel, Bytes password,
                                             Bytes context,
                                             RandomSource& random = system_random());

// The sharer's side taken one message at a time, for a waiting share that
// pairs several joins at once without a task for each; pair_as_sharer runs
// on it. In order: message 1 in (take_spake), message 2 out (spake_message,
// which may go before message 1 is looked at), message 3 in and message 4
// out (take_noise). Errors as pair_as_sharer's.
class SharerPairing {
 public:
  static SecureResult<SharerPairing> start(Bytes password, Bytes context,
                                           RandomSource& random = system_random());
  SharerPairing(SharerPairing&&) noexcept;
  SharerPairing& operator=(SharerPairing&&) noexcept;
  ~SharerPairing();

  // Pairing message 2.
  const Bytes& spake_message() const;
  // Pairing message 1: Protocol "invalid SPAKE2 message", or Crypto.
  SecureResult<void> take_spake(ByteView viewer_message);
  // Pairing message 3: WrongSecret or Crypto, else message 4 and the session.
  SecureResult<std::pair<Bytes, SecureSessionPtr>> take_noise(ByteView noise1);

 private:
  struct State;
  explicit SharerPairing(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace nivor::secure
