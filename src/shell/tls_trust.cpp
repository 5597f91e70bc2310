/*
 * Reads the certificate named by the environment variable and lets the web context accept it for
 * each spelling of the loopback host. A file that cannot be read is reported on standard error,
 * and trust stays as it was.
 */
#include "shell/tls_trust.hpp"

#include <cstdlib>
#include <iostream>

namespace nuvo::shell {

void trust_certificate_from_environment(WebKitWebContext* context) {
  const char* file = std::getenv(kTrustCertificateVariable);
  // An unset variable and an empty one are treated alike: nothing extra is trusted.
  if (file == nullptr || *file == '\0') return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(file, &error);
  if (certificate == nullptr) {
    std::cerr << kTrustCertificateVariable << ": cannot read a certificate from " << file << ": "
              << (error ? error->message : "unknown error") << '\n';
    if (error) g_error_free(error);
    return;
  }
  // The hosts the stand-in listens on; a certificate for any other host stays untrusted.
  for (const char* host : {"localhost", "127.0.0.1", "::1", "[::1]"})
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
  // The context took what it needs from the four allow calls, so this reference is dropped.
  g_object_unref(certificate);
}

}  // namespace nuvo::shell
