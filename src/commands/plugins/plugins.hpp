// The plugin catalogue on the API host: the lists of plugins, whose records pass through to the
// page (and to the engine) exactly as the server sends them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/api/endpoints.hpp"
#include "shell/app_handle.hpp"

namespace nuvo {

inline constexpr std::string_view kUnknownStoreTypePrefix = "Unknown store type: ";

// The list payload for a store type: "installed" (the user's plugins), "marketplace" (those on
// offer) or "installed_local" (those installed here, which the engine loads), compared exactly.
// Answered unchanged, whatever JSON value it is; an empty array, with nothing sent and the type
// not looked at, when no token is stored. Errors: "Unknown store type: " + the type, the HTTP
// client's text, "Server returned " + the status text (the body is not read), "JSON parse
// error: " + the error text, "Missing payload".
[[nodiscard]] std::expected<nlohmann::json, std::string> fetch_plugins(
    AppHandle& app, std::string_view store_type, const api::Endpoints& endpoints = {});

}  // namespace nuvo
