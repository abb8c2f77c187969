#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "nivor/access_token/body.h"
#include "nivor/access_token/verifier.h"
#include "nivor/base/bytes.h"

namespace nivor::access_token {

// The issuing side of the account service, for tests: signs tokens of exactly
// the form the verifier expects, and raw parts for tokens it must refuse.
class Signer {
 public:
  // A fresh Ed25519 key as a PKCS#8 document (DER).
  static Bytes generate_pkcs8();
  static std::expected<Signer, std::string> from_pkcs8(ByteView der);

  PublicKey public_key() const;

  // Compact JSON with the keys in their fixed order, the kind's fixed iss and
  // aud filled in when left empty.
  std::string issue(Body body) const;
  std::string issue_ticket(TicketBody body) const;
  std::string issue_staff_badge(StaffBody body) const;

  // The fixed header, `body_json` as the body, and a valid signature.
  std::string sign_json(std::string_view body_json) const;
  // Any header and body parts as given, signed over "header.body".
  std::string sign_parts(std::string_view header_part, std::string_view body_part) const;
  // The raw 64-byte signature of `message`.
  Bytes sign(ByteView message) const;

 private:
  struct Key;
  explicit Signer(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};

}  // namespace nivor::access_token
