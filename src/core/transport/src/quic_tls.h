#pragma once

// TLS 1.3 for the QUIC path, on GnuTLS: the endpoint's fresh self-signed
// certificate, the accepting and the dialing side's settings.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gnutls/gnutls.h>

#include "nivor/base/bytes.h"
#include "nivor/channel/byte_stream.h"

namespace nivor::transport::quic_detail {

struct GnutlsSessionDeleter {
  void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
using GnutlsSession = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, GnutlsSessionDeleter>;

struct CertificateCredentialsDeleter {
  void operator()(gnutls_certificate_credentials_t cred) const { gnutls_certificate_free_credentials(cred); }
};
using CertificateCredentials =
    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, CertificateCredentialsDeleter>;

struct PriorityDeleter {
  void operator()(gnutls_priority_t priority) const { gnutls_priority_deinit(priority); }
};
using Priority = std::unique_ptr<std::remove_pointer_t<gnutls_priority_t>, PriorityDeleter>;

// The dialing side's check of the accepting side's certificate: every chain
// is taken for every name without looking at it. The handshake signature is
// still checked by the TLS stack with `algorithms`, so the accepting side
// must hold the key of the certificate it sent; who the peer is comes from
// the secure session sealed over the connection, not from the certificate.
struct AnyCertificate {
  // GnuTLS priority items of the signature schemes offered, in order.
  static constexpr std::string_view algorithms =
      "-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-EDDSA-ED25519:"
      "+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:"
      "+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256";

  static int verify(gnutls_session_t session);
};

// Credentials and settings shared by every connection of one endpoint.
// Immutable after creation; used on the endpoint's strand.
class TlsContext {
 public:
  // Generates the key and certificate; `alpn` is the protocol list of both sides.
  static channel::IoResult<std::unique_ptr<TlsContext>> create(std::vector<std::string> alpn);

  // A session with the accepting side's settings, not yet bound to QUIC.
  channel::IoResult<GnutlsSession> server_session() const;
  // A session with the dialing side's settings, sending `server_name`.
  channel::IoResult<GnutlsSession> client_session(std::string_view server_name) const;

  const Bytes& certificate_der() const { return certificate_der_; }
  // Whether the negotiated protocol of a finished handshake is one of ours.
  bool alpn_accepted(gnutls_session_t session) const;

 private:
  TlsContext() = default;
  channel::IoResult<void> set_alpn(gnutls_session_t session) const;

  CertificateCredentials server_credentials_;
  CertificateCredentials client_credentials_;
  Priority server_priority_;
  Priority client_priority_;
  std::vector<std::string> alpn_;
  Bytes certificate_der_;
};

// The DER certificate the peer of `session` presented, or nothing.
Bytes peer_certificate_der(gnutls_session_t session);

}  // namespace nivor::transport::quic_detail
