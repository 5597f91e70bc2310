// The stand-in's download hub and the archives it points at, all on the stand-in itself:
//
//   auto url = serve_archive(*server, "engine.zip", Reply::shared(bytes));
//   serve_engine_hub(*server, "latest", {{"url", url}, {"version", "1.4.0"}});
//
// or both in one step with serve_engine_release. Archive replies are ordinary Replies, so a test
// can serve one chunked, with another status or without a length.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "standin/standin.hpp"

namespace nuvo::standin {

inline constexpr std::string_view kEngineHubPrefix = "/nuvo/hub/engine/";
inline constexpr std::string_view kPluginHubPrefix = "/nuvo/hub/plugin/";
inline constexpr std::string_view kArchivePrefix = "/archives/";

// The path an archive of that name is served at.
[[nodiscard]] std::string archive_path(std::string_view name);

// Serves `reply` at "/archives/" + name until scripted again; answers the archive's https
// location on `server`.
std::string serve_archive(StandIn& server, std::string_view name, Reply reply);

// "/nuvo/hub/engine/" + id answers {"payload": payload} with status 200.
void serve_engine_hub(StandIn& server, std::string_view id, const nlohmann::json& payload);

struct EngineRelease {
  std::string id = "latest";  // the hub path's id
  std::shared_ptr<const std::string> archive;
  std::optional<std::string> version_id;  // the payload's "id", when given
  std::optional<std::string> version;     // the payload's "version", when given
};

// The archive at "/archives/engine-<id>.zip" with its Content-Length, and the hub entry for the
// id naming it. Answers the archive's location.
std::string serve_engine_release(StandIn& server, const EngineRelease& release);

// "/nuvo/hub/plugin/" + plugin id + "/" + release id.
[[nodiscard]] std::string plugin_hub_path(std::string_view plugin_id, std::string_view release_id);

// The plugin hub path for the two ids answers {"payload": payload} with `status`.
void serve_plugin_hub(StandIn& server, std::string_view plugin_id, std::string_view release_id,
                      const nlohmann::json& payload, int status = 200);

struct PluginRelease {
  std::string plugin_id;
  std::string release_id;  // as the hub path carries it: the release id's JSON text
  std::shared_ptr<const std::string> archive;
};

// The archive at "/archives/plugin-<id>-<release>.zip" with its Content-Length, and the plugin
// hub entry naming it. Answers the archive's location.
std::string serve_plugin_release(StandIn& server, const PluginRelease& release);

}  // namespace nuvo::standin
