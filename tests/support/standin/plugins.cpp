/*
 * Serves a plugin marketplace from one shared, mutex-guarded catalogue: the records keyed by id,
 * plus the set of ids marked connected. A GET handler under the plugins prefix answers the three
 * lists or one record's details. A POST handler marks a plugin connected when the path names its
 * current release, and the returned function marks plugins connected directly. The single-reply
 * helpers script one fixed reply instead and keep no state.
 */
#include "standin/plugins.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace nuvo::standin {

namespace {

using nlohmann::json;

// What a catalogue knows, shared by its handlers.
struct Catalogue {
  std::mutex mutex;
  std::map<std::string, json> records;
  std::set<std::string> connected;

  // Returns a copy whose "connection" is {"isEnabled": true} when connected and null otherwise,
  // replacing whatever the stored record held; at() throws for an unknown id.
  json shown(const std::string& id) const {
    json record = records.at(id);
    record["connection"] = connected.contains(id) ? json{{"isEnabled", true}} : json(nullptr);
    return record;
  }

  // installed keeps only connected ids and local_only only records whose "type" is "local";
  // std::map order makes every list sorted by id.
  json list(bool installed, bool local_only) const {
    json out = json::array();
    for (const auto& [id, record] : records) {
      if (installed && !connected.contains(id)) continue;
      if (local_only && record.value("type", "") != "local") continue;
      out.push_back(shown(id));
    }
    return out;
  }
};

}  // namespace

std::string plugin_details_path(std::string_view id) {
  return std::string(kPluginsPrefix) + std::string(id);
}

std::string plugin_connect_path(std::string_view id, std::string_view release_id) {
  return plugin_details_path(id) + "/" + std::string(release_id) + "/installed";
}

json local_plugin(std::string_view id, const json& release_id, std::string_view path) {
  return {
      {"id", id},
      {"name", "Plugin " + std::string(id)},
      {"publisher", "Test publisher"},
      {"info", "<p>A plugin of the tests.</p>"},
      {"connection", nullptr},
      {"type", "local"},
      {"release",
       {{"id", release_id},
        {"version", "1.0.0"},
        {"settings", {{"connect", {{"mode", "install"}, {"params", {{"path", path}}}}}}}}},
  };
}

void serve_plugin_details(StandIn& server, const json& record, int status) {
  server.reply("GET", plugin_details_path(record.at("id").get<std::string>()),
               Reply::json({{"payload", record}}, status));
}

void serve_plugin_connect(StandIn& server, std::string_view id, std::string_view release_id,
                          int status) {
  server.reply("POST", plugin_connect_path(id, release_id), Reply::text("", status, "text/plain"));
}

MarkConnected serve_plugin_catalogue(StandIn& server, std::vector<json> records) {
  auto catalogue = std::make_shared<Catalogue>();
  for (json& record : records) {
    const std::string id = record.at("id").get<std::string>();
    // A later record with the same id replaces the earlier one.
    catalogue->records[id] = std::move(record);
  }
  const auto payload = [](json value) { return Reply::json({{"payload", std::move(value)}}); };

  server.handle("GET", std::string(kPluginsPrefix),
                [catalogue, payload](const RecordedRequest& request) {
                  std::lock_guard lock(catalogue->mutex);
                  // The handler is registered for the prefix, so rest is what follows
                  // "/nuvo/plugins/". The list names are checked before ids, so a record whose id
                  // is "marketplace" or "installed" answers with the list, not its details.
                  const std::string rest = request.path.substr(kPluginsPrefix.size());
                  if (rest == "marketplace") return payload(catalogue->list(false, false));
                  if (rest == "installed") return payload(catalogue->list(true, false));
                  if (rest == "installed/local") return payload(catalogue->list(true, true));
                  // Any other path under the prefix, including a deeper one such as "<id>/x",
                  // answers 404 unless it equals a record id.
                  if (catalogue->records.contains(rest)) return payload(catalogue->shown(rest));
                  return Reply::json({{"error", "no plugin " + rest}}, 404);
                });
  // ".../<id>/<release id>/installed": the release must be the record's current one.
  server.handle("POST", std::string(kPluginsPrefix), [catalogue](const RecordedRequest& request) {
    std::lock_guard lock(catalogue->mutex);
    for (const auto& [id, record] : catalogue->records) {
      // The path is compared with the release id's JSON text: a numeric id 12 matches
      // ".../12/installed", while a string id "12" matches only a path carrying the quotes.
      const json& release = record["release"]["id"];
      if (request.path == plugin_connect_path(id, release.dump())) {
        // Connecting twice leaves the plugin connected once; the set ignores duplicates.
        catalogue->connected.insert(id);
        return Reply::text("", 200, "text/plain");
      }
    }
    return Reply::json({{"error", "no such release"}}, 404);
  });
  // Unknown ids are ignored, so marking never creates a record.
  return [catalogue](const std::string& id) {
    std::lock_guard lock(catalogue->mutex);
    if (catalogue->records.contains(id)) catalogue->connected.insert(id);
  };
}

}  // namespace nuvo::standin
