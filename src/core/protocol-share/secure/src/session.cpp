#include "nivor/secure/session.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace nivor::secure {

namespace {

constexpr std::size_t kNonceSize = 8;
constexpr std::size_t kTagSize = 16;
// The Noise limit on one message: ciphertext and tag together.
constexpr std::size_t kMaxCiphertext = 65'535;
constexpr std::uint64_t kSpentNonce = std::numeric_limits<std::uint64_t>::max();

// The 96-bit nonce of the Noise ChaChaPoly functions: four zero bytes, then
// the 64-bit nonce little-endian.
std::array<unsigned char, 12> noise_iv(std::uint64_t nonce) {
  std::array<unsigned char, 12> iv{};
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<unsigned char>(nonce >> (8 * i));
  return iv;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherDeleter>;

// Keyed cipher contexts of one direction, kept between packets so that a seal
// or open only sets the nonce. Lock-free: a thread takes a context out of a
// slot and puts it back after use; with all slots empty it makes a new one.
class ContextPool {
 public:
  ContextPool(const EVP_CIPHER* cipher, const TransportKey& key, bool encrypt)
      : cipher_(cipher), key_(key), encrypt_(encrypt) {}

  ~ContextPool() {
    for (auto& slot : slots_) EVP_CIPHER_CTX_free(slot.load());
    OPENSSL_cleanse(key_.data(), key_.size());
  }

  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;

  // A keyed context, or null when OpenSSL cannot make one.
  EVP_CIPHER_CTX* take() {
    for (auto& slot : slots_) {
      if (slot.load(std::memory_order_relaxed) == nullptr) continue;
      if (EVP_CIPHER_CTX* ctx = slot.exchange(nullptr, std::memory_order_acquire)) return ctx;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return nullptr;
    if (EVP_CipherInit_ex2(ctx, cipher_, key_.data(), nullptr, encrypt_ ? 1 : 0, nullptr) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      return nullptr;
    }
    return ctx;
  }

  void give_back(EVP_CIPHER_CTX* ctx) {
    for (auto& slot : slots_) {
      EVP_CIPHER_CTX* empty = nullptr;
      if (slot.compare_exchange_strong(empty, ctx, std::memory_order_release, std::memory_order_relaxed)) {
        return;
      }
    }
    EVP_CIPHER_CTX_free(ctx);
  }

 private:
  const EVP_CIPHER* cipher_;
  TransportKey key_;
  bool encrypt_;
  std::array<std::atomic<EVP_CIPHER_CTX*>, 16> slots_{};
};

// A context borrowed from a pool for one packet.
class Borrowed {
 public:
  explicit Borrowed(ContextPool& pool) : pool_(pool), ctx_(pool.take()) {}
  ~Borrowed() {
    if (ctx_ != nullptr) pool_.give_back(ctx_);
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  ContextPool& pool_;
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace

struct SecureSession::Cipher {
  CipherPtr cipher;
  ContextPool sealing;
  ContextPool opening;

  Cipher(CipherPtr c, const TransportKey& seal_key, const TransportKey& open_key)
      : cipher(std::move(c)), sealing(cipher.get(), seal_key, true), opening(cipher.get(), open_key, false) {}

  // Encrypts `text` (n bytes) in place under `nonce` and writes the tag right
  // after it. One update over the whole text: split updates push OpenSSL's
  // Poly1305 off its widest vector path. Gives false on refusal.
  bool seal_in_place(std::uint64_t nonce, std::uint8_t* text, std::size_t n) {
    Borrowed ctx(sealing);
    if (ctx.get() == nullptr) return false;
    auto iv = noise_iv(nonce);
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, iv.data(), 1, nullptr) != 1) return false;
    int len = 0;
    if (n > 0 && EVP_EncryptUpdate(ctx.get(), text, &len, text, static_cast<int>(n)) != 1) return false;
    std::uint8_t final_block[16];
    if (EVP_EncryptFinal_ex(ctx.get(), final_block, &len) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, text + n) == 1;
  }

  // Decrypts the ciphertext of `body` (ciphertext then tag) under `nonce`:
  // its first `head_size` plaintext bytes into `head`, the rest into `rest`,
  // which has room for them. Gives false when the tag does not verify;
  // nothing written may be trusted before true.
  //
  // The first update covers exactly 128 bytes (two ChaCha blocks, eight
  // Poly1305 blocks), so the bulk update that follows stays on OpenSSL's
  // widest vector path just as one update over everything would.
  bool open_split(std::uint64_t nonce, ByteView body, std::uint8_t* head, std::size_t head_size,
                  std::uint8_t* rest) {
    Borrowed ctx(opening);
    if (ctx.get() == nullptr) return false;
    auto iv = noise_iv(nonce);
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, iv.data(), 0, nullptr) != 1) return false;
    const std::size_t n = body.size() - kTagSize;
    std::uint8_t first[128];
    const std::size_t first_size = std::min(n, sizeof first);
    int len = 0;
    if (first_size > 0 &&
        EVP_DecryptUpdate(ctx.get(), first, &len, body.data(), static_cast<int>(first_size)) != 1) {
      return false;
    }
    if (n > first_size && EVP_DecryptUpdate(ctx.get(), rest + (first_size - head_size), &len,
                                            body.data() + first_size, static_cast<int>(n - first_size)) != 1) {
      return false;
    }
    std::uint8_t tag[kTagSize];
    std::copy_n(body.data() + n, kTagSize, tag);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1) return false;
    std::uint8_t final_block[16];
    if (EVP_DecryptFinal_ex(ctx.get(), final_block, &len) != 1) return false;
    const std::size_t to_head = std::min(head_size, first_size);
    std::copy_n(first, to_head, head);
    std::copy(first + to_head, first + first_size, rest);
    OPENSSL_cleanse(first, sizeof first);
    return true;
  }
};

// ---------------------------------------------------------------------------
// ReplayWindow

bool ReplayWindow::is_set(std::uint64_t nonce) const {
  std::uint64_t position = nonce % kSize;
  return (bits_[position / 64] >> (position % 64)) & 1u;
}

bool ReplayWindow::may_accept(std::uint64_t nonce) const {
  if (nonce >= next_nonce_) return true;
  if (next_nonce_ - nonce > kSize) return false;
  return !is_set(nonce);
}

bool ReplayWindow::accept(std::uint64_t nonce) {
  if (nonce < next_nonce_) {
    if (!may_accept(nonce)) return false;
  } else {
    std::uint64_t low = std::max(next_nonce_, nonce < kSize - 1 ? 0 : nonce - (kSize - 1));
    if (nonce - low + 1 > kSize - 1) {
      bits_.fill(0);
    } else {
      for (std::uint64_t p = low; p <= nonce; ++p) {
        std::uint64_t position = p % kSize;
        bits_[position / 64] &= ~(std::uint64_t{1} << (position % 64));
      }
    }
    // The counter never seals 2^64 - 1, and decryption refuses it, so this
    // cannot wrap for a datagram that authenticated.
    next_nonce_ = nonce + 1;
  }
  std::uint64_t position = nonce % kSize;
  bits_[position / 64] |= std::uint64_t{1} << (position % 64);
  return true;
}

// ---------------------------------------------------------------------------
// SecureSession

SecureResult<SecureSessionPtr> SecureSession::create(const TransportKey& first, const TransportKey& second,
                                                     Role role) {
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
  if (!cipher) return fail(SecureError::crypto("the cipher is not available"));
  const TransportKey& seal_key = role == Role::initiator ? first : second;
  const TransportKey& open_key = role == Role::initiator ? second : first;
  auto keyed = std::make_unique<Cipher>(std::move(cipher), seal_key, open_key);
  // Make one context per direction now, so a broken cipher shows here and not
  // on the first packet.
  EVP_CIPHER_CTX* probe_seal = keyed->sealing.take();
  EVP_CIPHER_CTX* probe_open = keyed->opening.take();
  bool ok = probe_seal != nullptr && probe_open != nullptr;
  if (probe_seal != nullptr) keyed->sealing.give_back(probe_seal);
  if (probe_open != nullptr) keyed->opening.give_back(probe_open);
  if (!ok) return fail(SecureError::crypto("the cipher could not be keyed"));
  return SecureSessionPtr(new SecureSession(role, std::move(keyed)));
}

SecureSession::SecureSession(Role role, std::unique_ptr<Cipher> cipher) : role_(role), cipher_(std::move(cipher)) {}

SecureSession::~SecureSession() = default;

SecureResult<std::uint64_t> SecureSession::take_nonce() {
  // A fetch-and-add that stops at the last nonce: wrapping round would reuse
  // nonce 0 under the same key.
  std::uint64_t nonce = nonce_counter_.load();
  do {
    if (nonce == kSpentNonce) return fail(SecureError::crypto("the nonce counter is exhausted"));
  } while (!nonce_counter_.compare_exchange_weak(nonce, nonce + 1));
  return nonce;
}


namespace {

// Appends a packet to `out`: room for the nonce, the pieces' bytes as the
// plaintext, room for the tag. Gives the packet's offset in `out`. Copies
// each byte once and zero-fills only the nonce and tag.
std::size_t lay_out_packet(Bytes& out, std::initializer_list<ByteView> pieces, std::size_t plaintext_size) {
  const std::size_t start = out.size();
  out.reserve(start + plaintext_size + kPacketOverhead);
  out.resize(start + kNonceSize);
  for (ByteView piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  out.resize(start + plaintext_size + kPacketOverhead);
  return start;
}

}  // namespace

SecureResult<void> SecureSession::seal_into(Bytes& out, std::initializer_list<ByteView> pieces) {
  auto nonce = take_nonce();
  if (!nonce) return fail(nonce.error());
  std::size_t n = 0;
  for (ByteView piece : pieces) n += piece.size();
  if (n > kMaxPlaintext) return fail(SecureError::crypto("the message is too long"));
  const std::size_t start = lay_out_packet(out, pieces, n);
  put_be64(out.data() + start, *nonce);
  if (!cipher_->seal_in_place(*nonce, out.data() + start + kNonceSize, n)) {
    out.resize(start);
    return fail(SecureError::crypto("the cipher refused to seal"));
  }
  return {};
}

SecureResult<Bytes> SecureSession::seal_plaintext(ByteView plaintext) {
  Bytes packet;
  auto sealed = seal_into(packet, {plaintext});
  if (!sealed) return fail(sealed.error());
  return packet;
}

SecureResult<Bytes> SecureSession::seal(Kind kind, ByteView payload) {
  const std::uint8_t kind_byte[1] = {kind};
  Bytes packet;
  auto sealed = seal_into(packet, {ByteView(kind_byte), payload});
  if (!sealed) return fail(sealed.error());
  return packet;
}

SecureResult<void> SecureSession::append_sealed_record(Bytes& out, Kind kind, std::uint64_t record_counter,
                                                       ByteView payload) {
  std::uint8_t header[9];
  header[0] = kind;
  put_be64(header + 1, record_counter);
  return seal_into(out, {ByteView(header), payload});
}

SecureResult<Bytes> SecureSession::seal_record(Kind kind, std::uint64_t record_counter, ByteView payload) {
  Bytes packet;
  auto sealed = append_sealed_record(packet, kind, record_counter, payload);
  if (!sealed) return fail(sealed.error());
  return packet;
}

namespace {

// The nonce and body of a packet, when the body could hold a ciphertext and
// its tag within the cipher's limits.
bool split_packet(ByteView packet, std::uint64_t& nonce, ByteView& body) {
  if (packet.size() < kNonceSize) return false;
  nonce = get_be64(packet.data());
  body = packet.subspan(kNonceSize);
  return body.size() >= kTagSize && body.size() <= kMaxCiphertext && nonce != kSpentNonce;
}

}  // namespace

SecureResult<Decrypted> SecureSession::decrypt(ByteView packet) {
  Decrypted result;
  ByteView body;
  if (!split_packet(packet, result.nonce, body)) return fail(SecureError::rejected());
  result.plaintext.resize(body.size() - kTagSize);
  if (!cipher_->open_split(result.nonce, body, nullptr, 0, result.plaintext.data())) {
    return fail(SecureError::rejected());
  }
  return result;
}

SecureResult<SecureSession::Header> SecureSession::open_header(ByteView packet, std::size_t header_size,
                                                               Bytes& payload) {
  Header header;
  ByteView body;
  if (!split_packet(packet, header.nonce, body)) return fail(SecureError::rejected());
  header.plaintext_size = body.size() - kTagSize;
  payload.resize(header.plaintext_size > header_size ? header.plaintext_size - header_size : 0);
  if (!cipher_->open_split(header.nonce, body, header.bytes.data(), header_size, payload.data())) {
    return fail(SecureError::rejected());
  }
  return header;
}

bool SecureSession::accept_rising(Kind kind, std::uint64_t nonce) {
  std::lock_guard lock(kinds_mutex_);
  if (kind_seen_[kind] && last_nonce_by_kind_[kind] >= nonce) return false;
  kind_seen_[kind] = true;
  last_nonce_by_kind_[kind] = nonce;
  return true;
}

SecureResult<Opened> SecureSession::open_reliable(ByteView packet) {
  Opened opened;
  auto header = open_header(packet, 1, opened.payload);
  if (!header) return fail(header.error());
  if (header->plaintext_size == 0) return fail(SecureError::rejected());
  if (!accept_rising(header->bytes[0], header->nonce)) return fail(SecureError::rejected());
  opened.kind = header->bytes[0];
  return opened;
}

SecureResult<OpenedRecord> SecureSession::open_record(ByteView packet) {
  OpenedRecord opened;
  auto header = open_header(packet, 9, opened.payload);
  if (!header) return fail(header.error());
  if (header->plaintext_size == 0) return fail(SecureError::rejected());
  // The slot moves even for a record refused below for being too short.
  if (!accept_rising(header->bytes[0], header->nonce)) return fail(SecureError::rejected());
  if (header->plaintext_size <= 8) return fail(SecureError::rejected());
  opened.kind = header->bytes[0];
  opened.counter = get_be64(header->bytes.data() + 1);
  return opened;
}

SecureResult<Opened> SecureSession::open_datagram(ByteView packet) {
  if (packet.size() < kNonceSize) return fail(SecureError::rejected());
  const std::uint64_t nonce = get_be64(packet.data());
  {
    // Duplicates and stale nonces are refused before any decryption.
    std::lock_guard lock(window_mutex_);
    if (!window_.may_accept(nonce)) return fail(SecureError::rejected());
  }
  Opened opened;
  auto header = open_header(packet, 1, opened.payload);
  if (!header) return fail(header.error());
  if (header->plaintext_size == 0) return fail(SecureError::rejected());
  {
    // Others may have moved the window while this one was decrypted.
    std::lock_guard lock(window_mutex_);
    if (!window_.accept(nonce)) return fail(SecureError::rejected());
  }
  opened.kind = header->bytes[0];
  return opened;
}

}  // namespace nivor::secure
