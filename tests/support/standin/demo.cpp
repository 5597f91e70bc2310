#include "standin/demo.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "archives/zip_builder.hpp"
#include "standin/hub.hpp"

namespace nuvo::standin {

namespace {

using nlohmann::json;

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// A picture that needs no network: the page shows it whatever it trusts.
std::string picture(std::string_view from, std::string_view to, std::string_view caption) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='320'>"
      "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>"
      "<stop offset='0' stop-color='" +
      std::string(from) +
      "'/>"
      "<stop offset='1' stop-color='" +
      std::string(to) +
      "'/></linearGradient></defs>"
      "<rect width='640' height='320' fill='url(#g)'/>"
      "<text x='32' y='288' font-family='sans-serif' font-size='40' fill='white'>" +
      std::string(caption) + "</text></svg>";
  return "data:image/svg+xml;base64," + base64(svg);
}

}  // namespace

json demo_profile() {
  return {
      {"id", "u-58213"},
      {"user",
       {{"fName", "Mira"}, {"lName", "Kovač"}, {"photo", picture("#7c3aed", "#0ea5e9", "MK")}}},
      {"primaryIdentifier", {{"type", "email"}, {"value", "mira.kovac@example.com"}}},
      {"plan", "early-access"},
  };
}

json demo_news() {
  return json::array({
      {
          {"id", 301},
          {"image", picture("#0f766e", "#22d3ee", "Engine 1.4")},
          {"tags", {"engine", "release"}},
          {"title", "Engine 1.4 is out"},
          {"description",
           "Faster start-up, lower memory use and a new plugin bridge. Install it in one click."},
          {"actions", json::array({{{"type", "button"},
                                    {"action", "engine::install"},
                                    {"label", "Install 1.4"},
                                    {"style", "primary"},
                                    {"version", {{"id", "engine-1.4.0"}, {"title", "1.4.0"}}}},
                                   {{"type", "link"},
                                    {"action", ""},
                                    {"label", "Release notes"},
                                    {"url", "https://localhost:47801/site/news/engine-1-4"}}})},
      },
      {
          {"id", 302},
          {"image", picture("#9d174d", "#f59e0b", "Manager 0.2.5")},
          {"tags", {"manager"}},
          {"title", "A new Nuvo Manager"},
          {"description", "This version fixes the progress panel and speeds up plugin lists."},
          {"actions", json::array({{{"type", "button"},
                                    {"action", "manager::upgrade"},
                                    {"label", "Update the manager"},
                                    {"style", "default"}}})},
      },
      {
          {"id", 303},
          {"image", picture("#1e3a8a", "#a855f7", "Early builds")},
          {"tags", {"engine", "beta"}},
          {"title", "Try the early 1.5 build"},
          {"description", "For the curious: the next engine, with the new memory module."},
          {"actions",
           json::array({{{"type", "button"},
                         {"action", "engine::install"},
                         {"style", "dashed"},
                         {"version", {{"id", "engine-1.5.0-beta.2"}, {"title", "1.5.0 beta 2"}}}},
                        {{"type", "link"},
                         {"action", ""},
                         {"label", "What is new"},
                         {"url", "https://localhost:47801/site/news/early-builds"}}})},
      },
  });
}

json demo_config_schema() {
  return {
      {"engine",
       {
           {"name", {{"field", "input[text]"}, {"label", "Instance name"}, {"required", true}}},
           {"threads", {{"field", "input[number]"}, {"label", "Threads"}, {"required", true}}},
           {"mode",
            {{"field", "select"}, {"label", "Mode"}, {"options", {"fast", "balanced", "careful"}}}},
           {"features",
            {{"field", "multiselect"},
             {"label", "Features"},
             {"options", {"vision", "voice", "memory", "tools"}}}},
           {"autostart", {{"field", "input[checkbox]"}, {"label", "Start with the manager"}}},
           {"notes", {{"field", "input[textarea]"}, {"label", "Notes"}}},
           {"build", {{"field", "input[text]"}, {"label", "Build"}, {"readonly", true}}},
           {"secret", {{"field", "input[text]"}, {"label", "Pairing key"}, {"hidden", true}}},
       }},
      {"servers",
       json::array({
           {{"host", {{"field", "input[text]"}, {"label", "Primary host"}, {"required", true}}},
            {"port", {{"field", "input[number]"}, {"label", "Primary port"}}}},
           {{"host", {{"field", "input[text]"}}}, {"port", {{"field", "input[number]"}}}},
       })},
      {"logging",
       {{"level",
         {{"field", "select"},
          {"label", "Log level"},
          {"options", {"error", "warning", "info", "debug"}}}},
        {"keepDays", {{"field", "input[number]"}, {"label", "Keep logs (days)"}}}}},
      {"region", "eu-central"},
  };
}

json demo_config_values() {
  return {
      {"engine",
       {{"name", "Mira's desktop"},
        {"threads", 4},
        {"mode", "balanced"},
        {"features", {"vision", "memory"}},
        {"autostart", true},
        {"notes", "Runs at night too."},
        {"build", "1.4.0+20240611"},
        {"secret", "K7Q2-93XF"}}},
      {"servers", json::array({{{"host", "eu1.localhost"}, {"port", 7443}},
                               {{"host", "eu2.localhost"}, {"port", 7443}}})},
      {"logging", {{"level", "info"}, {"keepDays", 14.5}}},
      {"region", "eu-central"},
  };
}

std::string demo_engine_archive() {
  using test_archives::Method;
  using test_archives::zip_entry;
  // What it writes is no secret: the flags it was given, never the token.
  const std::string script =
      "#!/bin/sh\n"
      "# The demo engine of the stand-in servers. It notes how it was started and idles until\n"
      "# the manager stops it.\n"
      "log=\"$(dirname \"$0\")/engine-demo.log\"\n"
      "flags=\"\"\n"
      "if [ $# -ge 10 ]; then shift 10; flags=\"$*\"; fi\n"
      "echo \"$(date) demo engine $$ started; flags: ${flags:-none}\" >> \"$log\"\n"
      "while :; do sleep 3600; done\n";
  const std::string readme =
      "Nuvo demo engine.\n\nServed by the stand-in of the maker's servers for the demo run.\n";
  const auto bytes = test_archives::build_zip({
      zip_entry("nuvo-engine/README.txt", readme, Method::deflate),
      zip_entry("nuvo-engine/Engine.exe", script, Method::deflate, 0100755),
  });
  return std::string(bytes.begin(), bytes.end());
}

json demo_run_flags() {
  return {{"debugMode", true}, {"safeMode", false}, {"verboseLog", true}, {"experimental", 1}};
}

void serve_demo_content(StandIn& server) {
  server.reply("GET", "/nuvo/profile/get", Reply::json({{"payload", demo_profile()}}));
  server.reply("GET", "/nuvo/news/get", Reply::json({{"payload", demo_news()}}));
  server.reply("GET", "/webhook/run-flags", Reply::json({{"payload", demo_run_flags()}}));
  // The plugins installed on this machine, which run_engine hands to the engine: none yet.
  server.reply("GET", "/nuvo/plugins/installed/local", Reply::json({{"payload", json::array()}}));

  // Saved values are served back, so the form shows what was saved last.
  struct Saved {
    std::mutex mutex;
    json values = demo_config_values();
  };
  auto saved = std::make_shared<Saved>();
  server.handle("GET", "/nuvo/configure/engine", [saved](const RecordedRequest&) {
    std::lock_guard lock(saved->mutex);
    return Reply::json(
        {{"payload", {{"scheme", demo_config_schema()}, {"config", saved->values}}}});
  });
  server.handle("POST", "/nuvo/configure/engine", [saved](const RecordedRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("config"))
      return Reply::json({{"error", "a body with config and clientId is wanted"}}, 400);
    std::lock_guard lock(saved->mutex);
    saved->values = body["config"];
    return Reply::json({{"payload", nullptr}});
  });

  // Every engine id gets the one demo engine; "latest" is the newest release of the news.
  const std::string archive_url =
      serve_archive(server, "nuvo-engine.zip",
                    Reply::shared(std::make_shared<const std::string>(demo_engine_archive())));
  server.handle(
      "GET", std::string(kEngineHubPrefix), [archive_url](const RecordedRequest& request) {
        std::string id = request.path.substr(kEngineHubPrefix.size());
        std::string version = id == "latest" ? "1.4.0" : id;
        if (version.starts_with("engine-")) version.erase(0, 7);
        return Reply::json({{"payload", {{"url", archive_url}, {"id", id}, {"version", version}}}});
      });
}

}  // namespace nuvo::standin
