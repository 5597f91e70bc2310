/*
 * Builds a throwaway certificate authority with OpenSSL and has it sign server certificates.
 * CertificateAuthority::create makes a P-256 key and an unsigned certificate through
 * new_certificate, names itself as issuer, adds CA extensions and signs with its own key. issue
 * repeats the first two steps for a fresh server key, but takes the issuer name and signing key
 * from the stored CA. Each OpenSSL failure becomes a message through openssl_error, which also
 * empties the OpenSSL error queue.
 */
#include "standin/certificates.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nuvo::standin {

void X509Free::operator()(X509* cert) const { X509_free(cert); }
void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

// notBefore is moved this far into the past, so a verifier whose clock runs up to an hour behind
// still sees the certificate as valid.
constexpr long kValidBeforeSeconds = 60L * 60;
// 365 days of 86400 seconds, counted from the moment the certificate is made.
constexpr long kValidForSeconds = 60L * 60 * 24 * 365;

// Reports only the earliest queued error, then clears the whole queue so a later failure is not
// given a stale reason. With an empty queue the result is `what` alone, e.g. "CA key".
std::string openssl_error(const std::string& what) {
  const unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return what + (code != 0 ? std::string(": ") + text : std::string());
}

KeyPtr new_key() { return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// ctx names the issuer and subject certificates that values such as "hash" and "keyid:always" are
// computed from. The extension is appended at the end and the local copy is freed whether or not
// adding succeeded.
bool add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate for `key` named `common_name`, valid now; signed later.
std::expected<X509Ptr, std::string> new_certificate(EVP_PKEY* key, const std::string& common_name) {
  // The result is unsigned and has no issuer or extensions yet; each caller sets those and signs.
  X509Ptr cert(X509_new());
  if (!cert) return std::unexpected(openssl_error("X509_new"));
  X509_set_version(cert.get(), X509_VERSION_3);
  // 63 random bits keep the serial positive and below 2^63; the BIGNUM is freed on success and
  // failure alike.
  BIGNUM* serial = BN_new();
  const bool serial_ok = serial != nullptr &&
                         BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                         BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(serial);
  if (!serial_ok) return std::unexpected(openssl_error("serial number"));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidForSeconds);
  if (X509_set_pubkey(cert.get(), key) != 1) return std::unexpected(openssl_error("public key"));
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Nuvo stand-in"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

}  // namespace

std::expected<std::shared_ptr<CertificateAuthority>, std::string> CertificateAuthority::create(
    const std::string& name) {
  KeyPtr key = new_key();
  if (!key) return std::unexpected(openssl_error("CA key"));
  auto cert = new_certificate(key.get(), name);
  if (!cert) return std::unexpected(cert.error());
  X509* x = cert->get();
  // Issuer equals subject, so the CA is self-issued; ctx likewise names x as both issuer and
  // subject.
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // pathlen:0 lets the CA sign end certificates but no further CAs.
  if (!add_extension(x, &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !add_extension(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(x, &ctx, NID_subject_key_identifier, "hash") ||
      !add_extension(x, &ctx, NID_authority_key_identifier, "keyid:always")) {
    return std::unexpected(openssl_error("CA extensions"));
  }
  if (X509_sign(x, key.get(), EVP_sha256()) == 0)
    return std::unexpected(openssl_error("CA signature"));
  // The constructor is private, so the shared_ptr is made from a plain new rather than
  // make_shared.
  return std::shared_ptr<CertificateAuthority>(
      new CertificateAuthority(std::move(*cert), std::move(key)));
}

std::string CertificateAuthority::certificate_pem() const {
  return standin::certificate_pem(certificate_.get());
}

// Returns an empty string if no memory BIO can be made. BIO_get_mem_data points into the BIO's own
// buffer, so the text is copied into pem before BIO_free.
std::string certificate_pem(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::expected<ServerIdentity, std::string> CertificateAuthority::issue(
    const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const {
  KeyPtr key = new_key();
  if (!key) return std::unexpected(openssl_error("server key"));
  // The first DNS name wins; with no DNS names the first IP address becomes the common name.
  const std::string common_name = dns_names.empty() ? ip_addresses.front() : dns_names.front();
  auto cert = new_certificate(key.get(), common_name);
  if (!cert) return std::unexpected(cert.error());
  X509* x = cert->get();
  X509_set_issuer_name(x, X509_get_subject_name(certificate_.get()));
  std::string alt_names;
  for (const auto& dns : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The CA certificate is the issuer here, so "keyid:always" takes its key identifier from the CA.
  X509V3_set_ctx(&ctx, certificate_.get(), x, nullptr, nullptr, 0);
  if (!add_extension(x, &ctx, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(x, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !add_extension(x, &ctx, NID_ext_key_usage, "serverAuth") ||
      !add_extension(x, &ctx, NID_subject_key_identifier, "hash") ||
      !add_extension(x, &ctx, NID_authority_key_identifier, "keyid:always") ||
      !add_extension(x, &ctx, NID_subject_alt_name, alt_names.c_str())) {
    return std::unexpected(openssl_error("server certificate extensions"));
  }
  // Signed with the CA's key_; the new server key goes back with the certificate in
  // ServerIdentity.
  if (X509_sign(x, key_.get(), EVP_sha256()) == 0)
    return std::unexpected(openssl_error("server certificate signature"));
  return ServerIdentity{std::move(*cert), std::move(key)};
}

}  // namespace nuvo::standin
