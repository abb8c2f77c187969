#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "nivor/base/bytes.h"
#include "nivor/secure/error.h"

namespace nivor::secure {

// The first byte of every sealed plaintext: what the payload is, and the slot
// of the rising-nonce rule. Receivers take only kinds 1 to 11.
using Kind = std::uint8_t;

inline constexpr Kind kControlKind = 1;
inline constexpr Kind kVideoPieceKind = 2;
inline constexpr Kind kRefineKind = 3;
inline constexpr Kind kInputKind = 4;
inline constexpr Kind kChangedBlocksKind = 9;
inline constexpr Kind kClipboardKind = 10;
inline constexpr Kind kFileKind = 11;

inline constexpr bool is_accepted_kind(Kind kind) { return kind >= 1 && kind <= 11; }

// Bytes a sealed packet adds to its plaintext: 8-byte nonce plus 16-byte tag.
inline constexpr std::size_t kPacketOverhead = 24;
// Packet overhead over the payload: reliable packets and datagrams add a kind
// byte, records a kind byte and an 8-byte record counter.
inline constexpr std::size_t kDatagramOverhead = kPacketOverhead + 1;
inline constexpr std::size_t kRecordOverhead = kPacketOverhead + 9;
// The largest plaintext the cipher seals (ciphertext plus tag within 65,535).
inline constexpr std::size_t kMaxPlaintext = 65'519;

// A transport key of the pairing handshake.
using TransportKey = std::array<std::uint8_t, 32>;

// Which side of the handshake this session is: the initiator (viewer) seals
// with the first key of the split and opens with the second; the responder
// (sharer) the other way round.
enum class Role { initiator, responder };

// The 4096-position window of datagram nonces. Not thread-safe on its own;
// the session guards it.
class ReplayWindow {
 public:
  static constexpr std::uint64_t kSize = 4096;

  // The pre-check: true when `nonce` may still be new (not older than the
  // window, bit not set). Changes nothing.
  bool may_accept(std::uint64_t nonce) const;
  // True and records the nonce when it is new; false otherwise.
  bool accept(std::uint64_t nonce);
  // One more than the highest nonce accepted so far (0 before the first).
  std::uint64_t next_nonce() const { return next_nonce_; }

 private:
  bool is_set(std::uint64_t nonce) const;

  std::array<std::uint64_t, 64> bits_{};
  std::uint64_t next_nonce_ = 0;
};

struct Opened {
  Kind kind = 0;
  Bytes payload;
};

struct OpenedRecord {
  std::uint64_t counter = 0;
  Kind kind = 0;
  Bytes payload;
};

struct Decrypted {
  std::uint64_t nonce = 0;
  Bytes plaintext;
};

class SecureSession;
using SecureSessionPtr = std::shared_ptr<SecureSession>;

// The sealing state that two paired peers share: the two transport keys, the
// one nonce counter of this side, the last accepted nonce per kind for
// reliable packets and records, and the replay window of datagrams.
//
// Created once by pairing and shared by reference count. Every operation may
// run from any thread at the same time: the nonce counter is atomic, the kind
// slots and the window each sit under their own short-held mutex, and
// encryption runs outside both. There is no close, rekeying or reset.
class SecureSession {
 public:
  // From the two keys of the finished handshake's split, in split order.
  // Fails with `crypto` when the cipher cannot be set up.
  static SecureResult<SecureSessionPtr> create(const TransportKey& first, const TransportKey& second,
                                               Role role);

  ~SecureSession();
  SecureSession(const SecureSession&) = delete;
  SecureSession& operator=(const SecureSession&) = delete;

  Role role() const { return role_; }

  // A reliable packet or datagram: plaintext = kind, payload. Fails with
  // `crypto` for a payload above 65,518 bytes or an exhausted nonce counter;
  // the nonce is used up either way.
  SecureResult<Bytes> seal(Kind kind, ByteView payload);
  // A record: plaintext = kind, counter (big-endian), payload (at most 65,510).
  SecureResult<Bytes> seal_record(Kind kind, std::uint64_t record_counter, ByteView payload);
  // The same record appended to `out` (which keeps what it held), so a writer
  // can put its length field in front without copying the packet.
  SecureResult<void> append_sealed_record(Bytes& out, Kind kind, std::uint64_t record_counter,
                                          ByteView payload);
  // The common sealing step: takes the next nonce, encrypts.
  SecureResult<Bytes> seal_plaintext(ByteView plaintext);

  // Opens a reliable packet under the rising-nonce rule of its kind.
  SecureResult<Opened> open_reliable(ByteView packet);
  // Opens a record under the rising-nonce rule; the counter is not judged here.
  SecureResult<OpenedRecord> open_record(ByteView packet);
  // Opens a datagram under the replay window.
  SecureResult<Opened> open_datagram(ByteView packet);
  // Authenticates and decrypts without any nonce rule. Every failure is `rejected`.
  SecureResult<Decrypted> decrypt(ByteView packet);

  // The nonce the next seal takes.
  std::uint64_t next_seal_nonce() const { return nonce_counter_.load(); }

 private:
  struct Cipher;

  SecureSession(Role role, std::unique_ptr<Cipher> cipher);

  // Takes the next nonce, or fails once the counter is spent.
  SecureResult<std::uint64_t> take_nonce();
  // What opening a packet learns besides the payload.
  struct Header {
    std::uint64_t nonce = 0;
    std::size_t plaintext_size = 0;
    std::array<std::uint8_t, 9> bytes{};  // kind, then a record's counter
  };
  // Authenticates and decrypts `packet`: up to `header_size` leading plaintext
  // bytes into the header, the rest into `payload`.
  SecureResult<Header> open_header(ByteView packet, std::size_t header_size, Bytes& payload);
  // Seals the concatenated pieces as one packet appended to `out`; on failure
  // `out` keeps what it held.
  SecureResult<void> seal_into(Bytes& out, std::initializer_list<ByteView> pieces);
  // The rising-nonce rule: true and records the nonce when the kind's slot is
  // empty or below it.
  bool accept_rising(Kind kind, std::uint64_t nonce);

  Role role_;
  std::unique_ptr<Cipher> cipher_;
  std::atomic<std::uint64_t> nonce_counter_{0};

  std::mutex kinds_mutex_;
  std::array<std::uint64_t, 256> last_nonce_by_kind_{};
  std::array<bool, 256> kind_seen_{};

  std::mutex window_mutex_;
  ReplayWindow window_;
};

}  // namespace nivor::secure
