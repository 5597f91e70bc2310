// The stand-in's plugin marketplace: the catalogue lists, a record's details and the connect
// callback, either scripted one reply at a time:
//
//   serve_plugin_details(*server, local_plugin("p-1", 12, "tools/x"));
//   serve_plugin_connect(*server, "p-1", "12", 409);
//
// or as a catalogue that remembers what was connected (the demo run, the end-to-end tests):
//
//   serve_plugin_catalogue(*server, {record, ...});
//
// The archives of the plugin hub are in hub.hpp.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin.hpp"

namespace nuvo::standin {

inline constexpr std::string_view kPluginsPrefix = "/nuvo/plugins/";
inline constexpr std::string_view kInstalledPluginsPath = "/nuvo/plugins/installed";
inline constexpr std::string_view kMarketplacePluginsPath = "/nuvo/plugins/marketplace";
inline constexpr std::string_view kInstalledLocalPluginsPath = "/nuvo/plugins/installed/local";

// "/nuvo/plugins/" + id.
[[nodiscard]] std::string plugin_details_path(std::string_view id);
// "/nuvo/plugins/" + id + "/" + release id + "/installed".
[[nodiscard]] std::string plugin_connect_path(std::string_view id, std::string_view release_id);

// A record of the kind "local" that installs into `path`: id, name, publisher, info, a null
// connection, and a release `release_id` (version "1.0.0") of connect mode "install".
[[nodiscard]] nlohmann::json local_plugin(std::string_view id, const nlohmann::json& release_id,
                                          std::string_view path);

// GET of the record's details path answers {"payload": record} with `status`.
void serve_plugin_details(StandIn& server, const nlohmann::json& record, int status = 200);

// POST of the connect path answers `status` with an empty body.
void serve_plugin_connect(StandIn& server, std::string_view id, std::string_view release_id,
                          int status = 200);

// Every list, details and connect path for `records`, keyed by their "id". The marketplace lists
// them all; connecting a release (any status 2xx answered) marks its plugin connected, with
// "connection": {"isEnabled": true}, and the installed list then holds it, the local list too
// when its "type" is "local". Answers a function that marks a plugin connected from outside, as
// the plugin's own authorization server does.
using MarkConnected = std::function<void(const std::string& id)>;
MarkConnected serve_plugin_catalogue(StandIn& server, std::vector<nlohmann::json> records);

}  // namespace nuvo::standin
