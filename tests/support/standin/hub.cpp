#include "standin/hub.hpp"

#include <utility>

namespace nuvo::standin {

std::string archive_path(std::string_view name) {
  return std::string(kArchivePrefix) + std::string(name);
}

std::string serve_archive(StandIn& server, std::string_view name, Reply reply) {
  const std::string path = archive_path(name);
  server.reply("GET", path, std::move(reply));
  return server.base_url() + path;
}

void serve_engine_hub(StandIn& server, std::string_view id, const nlohmann::json& payload) {
  server.reply("GET", std::string(kEngineHubPrefix) + std::string(id),
               Reply::json({{"payload", payload}}));
}

std::string serve_engine_release(StandIn& server, const EngineRelease& release) {
  const std::string url =
      serve_archive(server, "engine-" + release.id + ".zip", Reply::shared(release.archive));
  nlohmann::json payload = {{"url", url}};
  // The "id" and "version" keys enter the payload only when set, so a test can leave either key
  // out entirely rather than send it empty.
  if (release.version_id) payload["id"] = *release.version_id;
  if (release.version) payload["version"] = *release.version;
  serve_engine_hub(server, release.id, payload);
  return url;
}

std::string plugin_hub_path(std::string_view plugin_id, std::string_view release_id) {
  return std::string(kPluginHubPrefix) + std::string(plugin_id) + "/" + std::string(release_id);
}

void serve_plugin_hub(StandIn& server, std::string_view plugin_id, std::string_view release_id,
                      const nlohmann::json& payload, int status) {
  server.reply("GET", plugin_hub_path(plugin_id, release_id),
               Reply::json({{"payload", payload}}, status));
}

std::string serve_plugin_release(StandIn& server, const PluginRelease& release) {
  const std::string url =
      serve_archive(server, "plugin-" + release.plugin_id + "-" + release.release_id + ".zip",
                    Reply::shared(release.archive));
  // The plugin hub entry carries only the archive's url and answers with the default status 200.
  serve_plugin_hub(server, release.plugin_id, release.release_id, {{"url", url}});
  return url;
}

}  // namespace nuvo::standin
