// Certificates for the stand-in: a CA of its own, made at start, that issues the server's
// certificate for 127.0.0.1, ::1 and localhost. Only the CA's certificate ever leaves the process
// (as the PEM file that SSL_CERT_FILE names).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace nuvo::standin {

struct X509Free {
  void operator()(X509* cert) const;
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

struct ServerIdentity {
  X509Ptr certificate;
  KeyPtr key;
};

// A certificate as PEM text.
[[nodiscard]] std::string certificate_pem(X509* certificate);

class CertificateAuthority {
 public:
  // A new CA (P-256 key, valid from an hour ago for a year) with `name` as its common name.
  [[nodiscard]] static std::expected<std::shared_ptr<CertificateAuthority>, std::string> create(
      const std::string& name = "Nuvo stand-in CA");

  [[nodiscard]] std::string certificate_pem() const;

  // A server certificate for `dns_names` and `ip_addresses`, signed by this CA.
  [[nodiscard]] std::expected<ServerIdentity, std::string> issue(
      const std::vector<std::string>& dns_names,
      const std::vector<std::string>& ip_addresses) const;

 private:
  CertificateAuthority(X509Ptr certificate, KeyPtr key)
      : certificate_(std::move(certificate)), key_(std::move(key)) {}
  X509Ptr certificate_;
  KeyPtr key_;
};

}  // namespace nuvo::standin
