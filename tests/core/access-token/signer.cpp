/*
 * Makes Ed25519 keys and signs three-part text tokens with them through OpenSSL. The issue
 * functions build an ordered JSON body and pass it to sign_json, which encodes it and calls
 * sign_parts, which joins the parts and appends the encoded result of sign. sign_json and
 * sign_parts take their text as given, so a caller entering there gets a valid signature over a
 * malformed token. Unusable key input comes back as an error value, while later OpenSSL failures
 * throw.
 */
#include "signer.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "nivor/access_token/base64url.h"

namespace nivor::access_token {

// Owns the OpenSSL handle. Copies of a Signer share one Key, so the handle is freed once, with the
// last copy.
struct Signer::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// dump() without an indent adds no white space, and it throws on strings that are not valid UTF-8.
std::string json_for(const nlohmann::ordered_json& object) { return object.dump(); }

}  // namespace

Bytes Signer::generate_pkcs8() {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!pkey) throw std::runtime_error("Ed25519 key generation failed");
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(pkey);
  EVP_PKEY_free(pkey);
  if (!info) throw std::runtime_error("PKCS#8 encoding failed");
  // A null pointer makes the encoder allocate the buffer itself, which is why it is released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (length <= 0) throw std::runtime_error("PKCS#8 encoding failed");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

std::expected<Signer, std::string> Signer::from_pkcs8(ByteView der) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) {
    // OpenSSL keeps errors in a per-thread queue; a handled failure left there could be mistaken
    // for one from a later call.
    ERR_clear_error();
    return std::unexpected(std::string("not a PKCS#8 document"));
  }
  EVP_PKEY* pkey = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  // PKCS#8 can carry other key types too, so parsing alone does not prove the key is Ed25519.
  if (!pkey || EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return std::unexpected(std::string("not an Ed25519 key"));
  }
  auto key = std::make_shared<Key>();
  key->pkey = pkey;
  return Signer(std::move(key));
}

PublicKey Signer::public_key() const {
  PublicKey out{};
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key_->pkey, out.data(), &length) != 1 || length != out.size()) {
    throw std::runtime_error("reading the public key failed");
  }
  return out;
}

Bytes Signer::sign(ByteView message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes signature(64);
  std::size_t length = signature.size();
  // Ed25519 does its own hashing, so no digest is named and the message goes in whole in a single
  // call.
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
            EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || length != 64) throw std::runtime_error("signing failed");
  return signature;
}

std::string Signer::sign_parts(std::string_view header_part, std::string_view body_part) const {
  // The signature covers the encoded text with its dot, not the decoded JSON.
  std::string input = std::string(header_part) + "." + std::string(body_part);
  return input + "." + base64url_encode(sign(as_bytes(input)));
}

std::string Signer::sign_json(std::string_view body_json) const {
  return sign_parts(kHeaderPart, base64url_encode(as_bytes(body_json)));
}

std::string Signer::issue(Body body) const {
  nlohmann::ordered_json j;
  // An empty issuer or audience cannot be issued this way; such a body has to go through
  // sign_json.
  j["iss"] = body.iss.empty() ? std::string(kIssuer) : body.iss;
  j["aud"] = body.aud.empty() ? std::string(kAccessAudience) : body.aud;
  j["sub"] = body.sub;
  j["did"] = body.did;
  j["iat"] = body.iat;
  j["exp"] = body.exp;
  return sign_json(json_for(j));
}

std::string Signer::issue_ticket(TicketBody body) const {
  nlohmann::ordered_json j;
  j["iss"] = body.iss.empty() ? std::string(kIssuer) : body.iss;
  j["aud"] = body.aud.empty() ? std::string(kTicketAudience) : body.aud;
  j["sub"] = body.sub;
  j["did"] = body.did;
  j["tgt"] = body.tgt;
  j["jti"] = body.jti;
  j["iat"] = body.iat;
  j["exp"] = body.exp;
  return sign_json(json_for(j));
}

std::string Signer::issue_staff_badge(StaffBody body) const {
  nlohmann::ordered_json j;
  j["iss"] = body.iss.empty() ? std::string(kIssuer) : body.iss;
  j["aud"] = body.aud.empty() ? std::string(kStaffAudience) : body.aud;
  j["sub"] = body.sub;
  j["name"] = body.name;
  j["join"] = body.join;
  j["iat"] = body.iat;
  j["exp"] = body.exp;
  return sign_json(json_for(j));
}

}  // namespace nivor::access_token
