/*
 * Makes a P-256 CA and a server certificate for localhost that it signs, and returns both
 * certificates and the server's key as PEM text. The CA's private key is not returned and is freed
 * when generate() ends, so no further certificate can come from that CA. Each certificate gets its
 * common fields from new_cert(), then its issuer and extensions and, last, its signature, which
 * covers all of them. check() turns a failed OpenSSL step into std::runtime_error.
 */
#include "nivor/local_services/local_ca.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nivor::local_services {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Ext = std::unique_ptr<X509_EXTENSION, ExtFree>;

constexpr long kValidBefore = 60L * 60;             // an hour of clock skew
constexpr long kValidFor = 30L * 24 * 60 * 60;      // 30 days

void check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("local CA: ") + step + " failed");
}

Pkey new_key() {
  Pkey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// cert is the subject and issuer the signer, from which key identifiers are worked out; for the CA
// both are the same certificate. X509_add_ext() stores a copy, so ext is still freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext != nullptr, "certificate extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

Cert new_cert(EVP_PKEY* key, const char* common_name) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate allocation");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "certificate version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  // Clears the sign bit, so that the number is not negative and fits 16 bytes: 0xff becomes 0x7f,
  // and 127 random bits remain.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial number");
  BN_free(bn);
  // Both dates are offsets from now: 3600 seconds back and 2592000 ahead, a span of 30 days and an
  // hour.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBefore) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidFor) != nullptr, "validity");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Nivor local services"),
                                   -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1,
        "subject name");
  return cert;
}

std::string pem_of(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  char* data = nullptr;
  // The text has no terminating null, so its length is needed, and it is copied before bio frees
  // it.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

LocalCa LocalCa::generate() {
  Pkey ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Nivor local CA");
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer name");
  // pathlen:0 lets this CA sign end certificates but no further CAs.
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server's authority key identifier is taken from this one, so it has to be in place before
  // the server certificate is made.
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

  Pkey server_key = new_key();
  Cert server = new_cert(server_key.get(), "localhost");
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "issuer name");
  add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // A client compares the host it asked for with these names, so each way of reaching the server
  // has to be listed.
  add_ext(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  add_ext(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

  LocalCa out;
  out.ca_cert_pem = pem_of(ca.get());
  out.server_cert_pem = pem_of(server.get());
  out.server_key_pem = pem_of(server_key.get());
  return out;
}

}  // namespace nivor::local_services
