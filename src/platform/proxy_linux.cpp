#include "platform/proxy.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace nuvo::platform {

bool proxy_set_in_environment() {
  // libcurl ignores the upper-case HTTP_PROXY (a CGI program could be handed one by a client), so
  // it does not count here either.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::optional<std::string> system_proxy_for(std::string_view url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not owned
  if (resolver == nullptr) return std::nullopt;
  const std::string uri(url);
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, uri.c_str(), nullptr, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  if (proxies != nullptr && proxies[0] != nullptr) {
    std::string first = proxies[0];
    if (first.starts_with("socks://")) {
      // GLib's "socks" means "any SOCKS version"; libcurl would read it as SOCKS 4. Version 5
      // with names resolved by the proxy is what such settings mean today.
      first = "socks5h://" + first.substr(8);
    }
    if (!first.starts_with("direct://")) chosen = std::move(first);
  }
  g_strfreev(proxies);
  return chosen;
}

}  // namespace nuvo::platform
