// The proxy the program's requests go through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvo::platform {

// True when any of the variables that libcurl reads for its proxy (http_proxy, https_proxy,
// all_proxy, no_proxy, in either case where libcurl accepts it) is set and not empty. libcurl
// then decides on its own, and the desktop's settings are not asked.
[[nodiscard]] bool proxy_set_in_environment();

// The proxy that the desktop's own settings give for `url` (GLib's proxy resolver), as a URL
// libcurl understands; none for a direct connection, or when the settings cannot be read.
[[nodiscard]] std::optional<std::string> system_proxy_for(std::string_view url);

}  // namespace nuvo::platform
