/*
 * Prepares the GnuTLS side of QUIC handshakes for both roles. TlsContext::create does the costly
 * work once: it generates a key and a self-signed certificate, keeps the certificate's DER bytes,
 * and builds separate credentials and priorities for servers and clients. server_session and
 * client_session then configure new sessions from that state without changing it. A session refers
 * to the context's credentials rather than copying them, so the context must outlive its sessions.
 * Once a handshake has negotiated, alpn_accepted and peer_certificate_der read the outcome from
 * the session. A failing GnuTLS call comes back as an IoError that names the step.
 */
#include "quic_tls.h"

#include <ctime>

#include <gnutls/x509.h>

#include "nivor/base/random.h"

namespace nivor::transport::quic_detail {

namespace {

// TLS 1.3 only, with the cipher suites QUIC packet protection supports.
constexpr std::string_view kBasePriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:%DISABLE_TLS13_COMPAT_MODE";

// The certificate is only ever checked for its key, so its validity just
// has to cover the endpoint's life.
constexpr std::time_t kCertificateBackdate = 60 * 60;
// 31,536,000 seconds. With the backdate the certificate is valid for 365 days and one hour,
// counted from the moment create runs.
constexpr std::time_t kCertificateLifetime = 365 * 24 * 60 * 60;

struct PrivateKeyDeleter {
  void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
using PrivateKey = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, PrivateKeyDeleter>;

struct CertificateDeleter {
  void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
using Certificate = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CertificateDeleter>;

// The step "gnutls_init" with status -50 gives "gnutls_init failed with -50 (", then GnuTLS's own
// description and the closing bracket.
IoError tls_error(std::string_view step, int status) {
  std::string text(step);
  text += " failed with ";
  text += std::to_string(status);
  text += " (";
  text += gnutls_strerror(status);
  text += ")";
  return IoError(IoErrorKind::other, std::move(text));
}

// Parsing happens here, so a malformed string fails when the context is created and not at the
// first connection.
channel::IoResult<Priority> make_priority(const std::string& text) {
  gnutls_priority_t priority = nullptr;
  const char* error_at = nullptr;
  int rv = gnutls_priority_init(&priority, text.c_str(), &error_at);
  if (rv != GNUTLS_E_SUCCESS) return std::unexpected(tls_error("gnutls_priority_init", rv));
  return Priority(priority);
}

// A fresh ECDSA P-256 key and a self-signed SHA-256 certificate for "nivor".
channel::IoResult<void> make_certificate(PrivateKey& key_out, Certificate& crt_out) {
  // Each raw handle gets its owner right after its init succeeds, so the early returns below free
  // whatever exists by then.
  gnutls_x509_privkey_t key_raw = nullptr;
  int rv = gnutls_x509_privkey_init(&key_raw);
  if (rv < 0) return std::unexpected(tls_error("gnutls_x509_privkey_init", rv));
  PrivateKey key(key_raw);
  // An ECDSA key is chosen by curve, not by size; the macro packs the curve into the argument that
  // otherwise holds a bit count.
  rv = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                    GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rv < 0) return std::unexpected(tls_error("gnutls_x509_privkey_generate", rv));

  gnutls_x509_crt_t crt_raw = nullptr;
  rv = gnutls_x509_crt_init(&crt_raw);
  if (rv < 0) return std::unexpected(tls_error("gnutls_x509_crt_init", rv));
  Certificate crt(crt_raw);

  std::uint8_t serial[16];
  system_random().fill(serial);
  // DER integers are signed, so a set top bit would read as negative: a first byte of 0x9c becomes
  // 0x1c.
  serial[0] &= 0x7f;  // a positive number
  std::time_t now = std::time(nullptr);
  const std::string_view name = "nivor";
  // The chain stops at the first failure and leaves its status in rv. Version 3 is needed for the
  // extensions set further on (alternative name, key usage, basic constraints). Signing must stay
  // last, as the signature covers every field set before it; passing the certificate as its own
  // issuer makes it self-signed.
  if ((rv = gnutls_x509_crt_set_version(crt.get(), 3)) < 0 ||
      (rv = gnutls_x509_crt_set_serial(crt.get(), serial, sizeof serial)) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt.get(), now - kCertificateBackdate)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt.get(), now + kCertificateLifetime)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                          static_cast<unsigned>(name.size()))) < 0 ||
      (rv = gnutls_x509_crt_set_subject_alt_name(crt.get(), GNUTLS_SAN_DNSNAME, name.data(),
                                                 static_cast<unsigned>(name.size()), GNUTLS_FSAN_SET)) < 0 ||
      (rv = gnutls_x509_crt_set_key(crt.get(), key.get())) < 0 ||
      (rv = gnutls_x509_crt_set_key_usage(crt.get(), GNUTLS_KEY_DIGITAL_SIGNATURE)) < 0 ||
      (rv = gnutls_x509_crt_set_basic_constraints(crt.get(), 0, -1)) < 0 ||
      (rv = gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA256, 0)) < 0) {
    return std::unexpected(tls_error("building the certificate", rv));
  }
  // The outputs are assigned only on success; after an error the caller's handles are as they
  // were.
  key_out = std::move(key);
  crt_out = std::move(crt);
  return {};
}

}  // namespace

// Zero tells GnuTLS to go on with the handshake.
int AnyCertificate::verify(gnutls_session_t) { return 0; }

channel::IoResult<std::unique_ptr<TlsContext>> TlsContext::create(std::vector<std::string> alpn) {
  std::unique_ptr<TlsContext> context(new TlsContext());
  context->alpn_ = std::move(alpn);

  PrivateKey key;
  Certificate crt;
  if (auto made = make_certificate(key, crt); !made) return std::unexpected(made.error());

  gnutls_datum_t der{};
  int rv = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &der);
  if (rv < 0) return std::unexpected(tls_error("gnutls_x509_crt_export2", rv));
  context->certificate_der_.assign(der.data, der.data + der.size);
  // The export allocated this buffer for us, so it is released once the bytes are copied.
  gnutls_free(der.data);

  gnutls_certificate_credentials_t cred = nullptr;
  rv = gnutls_certificate_allocate_credentials(&cred);
  if (rv < 0) return std::unexpected(tls_error("gnutls_certificate_allocate_credentials", rv));
  context->server_credentials_.reset(cred);
  gnutls_x509_crt_t chain[1] = {crt.get()};
  // GnuTLS takes its own copies of the certificate and key, so the local handles may be freed when
  // create returns.
  rv = gnutls_certificate_set_x509_key(context->server_credentials_.get(), chain, 1, key.get());
  if (rv < 0) return std::unexpected(tls_error("gnutls_certificate_set_x509_key", rv));

  cred = nullptr;
  rv = gnutls_certificate_allocate_credentials(&cred);
  if (rv < 0) return std::unexpected(tls_error("gnutls_certificate_allocate_credentials", rv));
  context->client_credentials_.reset(cred);
  // The client credentials hold no certificate of their own, only this callback.
  gnutls_certificate_set_verify_function(context->client_credentials_.get(), &AnyCertificate::verify);

  auto server_priority = make_priority(std::string(kBasePriority));
  if (!server_priority) return std::unexpected(server_priority.error());
  context->server_priority_ = std::move(*server_priority);
  // Only the client's string gets the extra algorithms; the server uses the base list alone.
  auto client_priority = make_priority(std::string(kBasePriority) + ":" + std::string(AnyCertificate::algorithms));
  if (!client_priority) return std::unexpected(client_priority.error());
  context->client_priority_ = std::move(*client_priority);
  return context;
}

channel::IoResult<void> TlsContext::set_alpn(gnutls_session_t session) const {
  std::vector<gnutls_datum_t> protocols;
  for (const auto& name : alpn_) {
    // The entries point into alpn_ without copying. The cast is there because gnutls_datum_t has
    // no const form; GnuTLS only reads the names and copies them into the session.
    protocols.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                                       static_cast<unsigned>(name.size())});
  }
  int rv = gnutls_alpn_set_protocols(session, protocols.data(), static_cast<unsigned>(protocols.size()),
                                     GNUTLS_ALPN_MANDATORY);
  if (rv < 0) return std::unexpected(tls_error("gnutls_alpn_set_protocols", rv));
  return {};
}

channel::IoResult<GnutlsSession> TlsContext::server_session() const {
  gnutls_session_t raw = nullptr;
  // Session tickets go out only when asked for explicitly, and the EndOfEarlyData message is left
  // out because QUIC does not use it.
  int rv = gnutls_init(&raw, GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv < 0) return std::unexpected(tls_error("gnutls_init", rv));
  GnutlsSession session(raw);
  if ((rv = gnutls_priority_set(raw, server_priority_.get())) < 0) {
    return std::unexpected(tls_error("gnutls_priority_set", rv));
  }
  if ((rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, server_credentials_.get())) < 0) {
    return std::unexpected(tls_error("gnutls_credentials_set", rv));
  }
  // The client is not asked for a certificate, so peer_certificate_der returns nothing for a
  // server session.
  gnutls_certificate_server_set_request(raw, GNUTLS_CERT_IGNORE);
  if (auto alpn = set_alpn(raw); !alpn) return std::unexpected(alpn.error());
  return session;
}

channel::IoResult<GnutlsSession> TlsContext::client_session(std::string_view server_name) const {
  gnutls_session_t raw = nullptr;
  int rv = gnutls_init(&raw, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv < 0) return std::unexpected(tls_error("gnutls_init", rv));
  GnutlsSession session(raw);
  if ((rv = gnutls_priority_set(raw, client_priority_.get())) < 0) {
    return std::unexpected(tls_error("gnutls_priority_set", rv));
  }
  if ((rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, client_credentials_.get())) < 0) {
    return std::unexpected(tls_error("gnutls_credentials_set", rv));
  }
  // The length is passed along, so the name need not be null-terminated.
  if ((rv = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, server_name.data(), server_name.size())) < 0) {
    return std::unexpected(tls_error("gnutls_server_name_set", rv));
  }
  if (auto alpn = set_alpn(raw); !alpn) return std::unexpected(alpn.error());
  return session;
}

// False also when no protocol was negotiated. The match is exact: "h3" does not accept "h3-29".
bool TlsContext::alpn_accepted(gnutls_session_t session) const {
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(session, &selected) < 0) return false;
  std::string_view chosen(reinterpret_cast<const char*>(selected.data), selected.size);
  for (const auto& name : alpn_) {
    if (name == chosen) return true;
  }
  return false;
}

Bytes peer_certificate_der(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (!chain || count == 0) return {};
  // The first entry is the peer's own certificate. It is copied because the chain belongs to the
  // session; without a chain the result is empty.
  return Bytes(chain[0].data, chain[0].data + chain[0].size);
}

}  // namespace nivor::transport::quic_detail
