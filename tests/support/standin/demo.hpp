// Plausible content for the demo run: a signed-in user's profile, three news cards with pictures
// served here (one action of each kind), an engine configuration with a schema of groups, an
// array of groups, a dotted member name and every field kind (saves are kept and served back),
// run flags, a plugin marketplace with one plugin per connect mode ("authorization", "install"
// with a small archive on the hub, "connect"), each with its own page served here, and an engine
// release for every id the hub is asked for. The release's archive holds a demo engine, a small
// shell script named Engine.exe that notes its start beside itself and idles until it is stopped
// (the real engine is not part of this project). The update feed offers a newer manager whose
// installer only notes that it ran and starts the manager again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin.hpp"

namespace nuvo::standin {

[[nodiscard]] nlohmann::json demo_profile();
// Where the stand-in serves the news pictures.
inline constexpr std::string_view kNewsPicturePrefix = "/news-pictures/";

// The news, their pictures and links on `base` ("https://localhost:<port>").
[[nodiscard]] nlohmann::json demo_news(const std::string& base);
[[nodiscard]] nlohmann::json demo_config_schema();
[[nodiscard]] nlohmann::json demo_config_values();
[[nodiscard]] nlohmann::json demo_run_flags();
// The demo engine's ZIP archive: nuvo-engine/Engine.exe (the script, mode 0755) and
// nuvo-engine/README.txt.
[[nodiscard]] std::string demo_engine_archive();
// The marketplace's three records (the description of "Notes" links to its page on the maker's
// site), their pages and the authorization page on `base`
// ("https://localhost:<port>").
[[nodiscard]] std::vector<nlohmann::json> demo_plugins(const std::string& base);
// The "install" plugin's ZIP archive: notes/, notes/index.html, notes/plugin.json and an
// executable notes/bin/start.sh.
[[nodiscard]] std::string demo_plugin_archive();

// The demo's self-update: the feed offers 0.2.5, whose package is the demo installer
// (demo_installer in update_feed.hpp) with these paths.
struct DemoUpdate {
  std::filesystem::path manager;  // started again by the installer; empty: not started
  std::filesystem::path record;   // where the installer notes that it ran; empty: beside itself
  // A real package instead: the release manifest that scripts/package.sh wrote beside it.
  std::filesystem::path package_manifest;
};

// With `malformed`, the records also hold what a careless server might send: the news list a
// null entry and a card whose actions hold a null, the marketplace an "authorization" plugin
// without its connect settings and a connected plugin whose release has no settings at all.
enum class DemoRecords { sound, malformed };

// The marketplace's two malformed records (see DemoRecords); the second one is connected.
[[nodiscard]] std::vector<nlohmann::json> malformed_plugins();

// Scripts `server` with all of the above, each wrapped in {"payload": ...}, and the update feed.
void serve_demo_content(StandIn& server, const DemoUpdate& update = {},
                        DemoRecords records = DemoRecords::sound);

// The token that the demo sign-in hands to the program.
inline constexpr const char* kDemoToken = "demo-token";

// The sign-in server and the product web site of the demo, on two of `server`'s ports: "/" of the
// sign-in port shows the authorization request it got and a button that signs in as the demo user
// by opening nuvo://auth?token=<kDemoToken> (the browser hands that link to the program); "/" of
// the web port is the maker's home page and its "/auth" the page the sign-in returns to.
void serve_sign_in_pages(StandIn& server, int signin_port, int web_port);

}  // namespace nuvo::standin
