/*
 * Wraps a relay ticket as encoded payload plus an HMAC-SHA256 signature, and opens it again under
 * the same key. check_ticket signs the received payload bytes as they stand and decodes them only
 * after the signatures match. Relay id, side and expiry are left to the caller.
 */
#include "nivor/local_services/tickets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace nivor::local_services {

namespace {

using protocol_rendezvous::RelayTicket;
using protocol_rendezvous::SignedTicket;

Bytes mac(ByteView key, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  static const std::uint8_t kNoKey = 0;
  const void* key_data = key.empty() ? &kNoKey : key.data();
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n) == nullptr) {
    return {};
  }
  // The buffer starts at EVP_MAX_MD_SIZE (64); SHA-256 sets n to 32, so 32 bytes remain.
  out.resize(n);
  return out;
}

}  // namespace

Bytes issue_ticket(ByteView key, const RelayTicket& ticket) {
  SignedTicket signed_ticket;
  signed_ticket.payload = ticket.encode_to_vec();
  signed_ticket.signature = mac(key, signed_ticket.payload);
  return signed_ticket.encode_to_vec();
}

std::optional<RelayTicket> check_ticket(ByteView key, ByteView ticket) {
  auto signed_ticket = SignedTicket::decode(ticket);
  if (!signed_ticket) return std::nullopt;
  const Bytes expected = mac(key, signed_ticket->payload);
  // An empty result means HMAC failed and must never match. CRYPTO_memcmp needs equal lengths,
  // hence the size test first.
  if (expected.empty() || expected.size() != signed_ticket->signature.size() ||
      CRYPTO_memcmp(expected.data(), signed_ticket->signature.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  auto decoded = RelayTicket::decode(signed_ticket->payload);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace nivor::local_services
