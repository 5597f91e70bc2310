// The web view's trust of one extra server certificate, for the local stand-in of the maker's
// servers in the tests and the demo run. WebKit's TLS trusts the system's certificate bundle and
// ignores SSL_CERT_FILE, so pages and pictures that the stand-in serves over HTTPS would not load.
//
// Only when NUVO_WEBVIEW_TRUST_CERT names a PEM file with a server certificate is that one
// certificate accepted, and only for the loopback hosts. Without the variable the web view trusts
// exactly what the system trusts.
#pragma once

#include <webkit2/webkit2.h>

namespace nuvo::shell {

inline constexpr const char* kTrustCertificateVariable = "NUVO_WEBVIEW_TRUST_CERT";

// Applies the variable to `context`; a file that cannot be read is reported on standard error
// and trusts nothing.
void trust_certificate_from_environment(WebKitWebContext* context);

}  // namespace nuvo::shell
