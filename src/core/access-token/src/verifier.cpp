/*
 * Checks three-part signed tokens against one Ed25519 key and hands back their typed bodies. The
 * three public checks share one template, which gets the verified bytes from signed_body, passes
 * them to the reader for that kind and then compares the claims. The first step that fails decides
 * the error, so claims are judged only on a body whose signature held.
 */
#include "nivor/access_token/verifier.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "nivor/access_token/base64url.h"
#include "nivor/base/unicode_space.h"

namespace nivor::access_token {

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr std::size_t kSignatureSize = 64;

bool ed25519_verify(const PublicKey& key, ByteView message, ByteView signature) {
  // A signature that decodes to another length thus ends as BadSignature, not Malformed.
  if (signature.size() != kSignatureSize) return false;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so no digest is named and the message goes in with one call.
  // OpenSSL can report failure as zero or a negative number, hence the comparison with 1.
  bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A refused signature leaves entries on this thread's error queue.
  if (!ok) ERR_clear_error();
  return ok;
}

std::optional<TokenError> check_claims(std::string_view iss, std::string_view aud, std::string_view audience,
                                       std::uint64_t exp, std::uint64_t now) {
  // Tested before expiry, so an expired token of another kind reports WrongIssuerOrAudience. The
  // audience is what keeps a ticket from passing as an access token.
  if (iss != kIssuer || aud != audience) return TokenError::WrongIssuerOrAudience;
  // The expiry second itself is already too late.
  if (now >= exp) return TokenError::Expired;
  return std::nullopt;
}

template <class BodyT, class Reader>
std::expected<BodyT, TokenError> verify_kind(const Verifier& verifier, std::string_view token, std::uint64_t now,
                                             std::string_view audience, Reader read) {
  auto bytes = verifier.signed_body(token);
  if (!bytes) return std::unexpected(bytes.error());
  auto body = read(*bytes);
  if (!body) return std::unexpected(body.error());
  if (auto error = check_claims(body->iss, body->aud, audience, body->exp, now)) return std::unexpected(*error);
  return std::move(*body);
}

}  // namespace

std::uint64_t verification_now(std::chrono::system_clock::time_point wall) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
  // Compared while still signed, so a clock before 1970 also gives 0 instead of wrapping round.
  // With the allowance of 300, a wall time of 1299 gives 999 and still admits exp 1000; 1300 does
  // not.
  if (seconds < kExpiryAllowance.count()) return 0;
  return static_cast<std::uint64_t>(seconds - kExpiryAllowance.count());
}

std::string public_key_text(const PublicKey& key) { return base64url_encode(key); }

std::expected<Verifier, std::string> Verifier::from_text(std::string_view text) {
  // Trimmed first because the decoder refuses white space.
  auto decoded = base64url_decode(trim_unicode_space(text));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  PublicKey key{};
  // Must come before the copy, which would otherwise overrun or only partly fill the fixed array.
  if (decoded->size() != key.size()) return std::unexpected(std::string("an Ed25519 public key is 32 bytes"));
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return Verifier(key);
}

std::expected<Bytes, TokenError> Verifier::signed_body(std::string_view token) const {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::unexpected(TokenError::Malformed);
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected(TokenError::Malformed);
  // Exactly two dots are allowed; a third is refused.
  if (token.find('.', second + 1) != std::string_view::npos) return std::unexpected(TokenError::Malformed);

  // Compared as text, so the token has no say in which algorithm is used.
  if (token.substr(0, first) != kHeaderPart) return std::unexpected(TokenError::Malformed);
  auto signature = base64url_decode(token.substr(second + 1));
  if (!signature) return std::unexpected(TokenError::Malformed);
  // The signature is checked before a single byte of the body is decoded.
  if (!ed25519_verify(key_, as_bytes(token.substr(0, second)), *signature)) {
    // The signed message is the encoded text up to the second dot, header and first dot included,
    // not the decoded bytes.
    return std::unexpected(TokenError::BadSignature);
  }
  // With dots at 36 and 100 this takes the 63 characters between them. A correctly signed body can
  // still be Malformed here.
  auto body = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!body) return std::unexpected(TokenError::Malformed);
  return std::move(*body);
}

std::expected<Body, TokenError> Verifier::verify(std::string_view token, std::uint64_t now) const {
  return verify_kind<Body>(*this, token, now, kAccessAudience, read_body);
}

std::expected<TicketBody, TokenError> Verifier::verify_ticket(std::string_view token, std::uint64_t now) const {
  return verify_kind<TicketBody>(*this, token, now, kTicketAudience, read_ticket_body);
}

std::expected<StaffBody, TokenError> Verifier::verify_staff_badge(std::string_view token, std::uint64_t now) const {
  return verify_kind<StaffBody>(*this, token, now, kStaffAudience, read_staff_body);
}

}  // namespace nivor::access_token
