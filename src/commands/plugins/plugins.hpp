// The plugin catalogue on the API host: the lists of plugins and one plugin's record, which pass
// through to the page (and to the engine) exactly as the server sends them; the callback that
// tells the server a release is connected; and the install of a "local" plugin's release from
// the download hub into the plugins folder.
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

inline constexpr std::string_view kPluginConnectEvent = "plugin:connect";

// fetch_plugins with "installed" and "marketplace", answered unchanged.
[[nodiscard]] CommandResult get_installed_plugins(AppHandle& app,
                                                  const api::Endpoints& endpoints = {});
[[nodiscard]] CommandResult get_marketplace_plugins(AppHandle& app,
                                                    const api::Endpoints& endpoints = {});

// The record of plugin `id` (one path segment after "/nuvo/plugins/"): the reply's payload
// unchanged. Errors: "Access token not found" (nothing sent), then those of fetch_plugins.
[[nodiscard]] std::expected<nlohmann::json, std::string> get_plugin_data(
    AppHandle& app, std::string_view id, const api::Endpoints& endpoints = {});

// Tells the server that release `release_id` of plugin `id` is connected for this user (a POST
// without a body; each id is one path segment). On a 2xx status "plugin:connect" goes
// to every window with the id and the answer is null; the reply's body is never read. Errors:
// "Access token not found", the HTTP client's text, "Install callback returned " + the status
// text (nothing emitted).
[[nodiscard]] CommandResult connect_plugin(AppHandle& app, std::string_view id,
                                           std::string_view release_id,
                                           const api::Endpoints& endpoints = {});

// Installs the current release of the "local" plugin `id` into its folder below the plugins
// folder of the application-data folder, then connects it (connect_plugin, whose answer is the
// answer). Sends "manager:progress" events on the way; a failure answers one text and leaves an
// earlier install of the plugin whole.
[[nodiscard]] CommandResult install_plugin(AppHandle& app, std::string_view id,
                                           const api::Endpoints& endpoints = {});

}  // namespace nuvo
