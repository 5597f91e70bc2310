// install_plugin through the whole road, in the real window: the local page installs the demo's
// "install" plugin from the stand-in's hub and hears every step of it, then the connect.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "api_port.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"
#include "standin/standin.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(PluginsE2e, ThePageInstallsAPluginAndHearsItsProgressThenTheConnect) {
  const auto port = loopback_api_port();
  if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
  auto server = demo_standin_on(*port);
  ASSERT_TRUE(server) << server.error();

  RigOptions options;
  options.with_driver = true;
  options.driver_env = {{"SSL_CERT_FILE", (*server)->ca_file().string()}};
  auto rig = Rig::start(test_name(), options);
  ASSERT_TRUE(rig) << rig.error();
  write_clear_token(**rig, "tok-e2e");
  auto session = open_main_page(**rig);
  ASSERT_TRUE(session) << session.error();
  // Only the first timeout is set, to 60000 ms; the install call below runs inside one
  // asynchronous script.
  ASSERT_TRUE(session->set_timeouts(60000, std::nullopt, std::nullopt));

  // Both events into one list, in the order the page hears them.
  auto listening = session->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__heard = [];
    Promise.all(["manager:progress", "plugin:connect"].map((name) =>
      window.__NUVO_IPC__.listen(name, (e) => window.__heard.push([name, e.payload]))))
      .then(() => done(true), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(listening) << listening.error();
  // A failed listen answers its error text instead of true, so the test stops here before the
  // install starts.
  ASSERT_EQ(*listening, true);

  EXPECT_EQ(invoke_from_page(*session, "install_plugin", {{"id", "demo-notes"}}),
            json({{"answer", nullptr}}));
  // Events may reach the page after the answer; wait for the connect.
  json heard;
  // Polls every 20 ms for up to 20 s, and stops early once the newest event is the connect.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    heard = session->execute("return window.__heard;").value_or(json());
    if (heard.is_array() && !heard.empty() && heard.back()[0] == "plugin:connect") break;
  }
  // Logs are dumped before the assertion so that a short list comes with the program's logs.
  if (!heard.is_array() || heard.size() < 9) dump_logs(**rig);
  ASSERT_TRUE(heard.is_array() && heard.size() >= 9) << heard.dump();

  // Builds one expected [event, payload] pair; nlohmann objects compare by key, not by insertion
  // order.
  const auto step = [](const char* stage, int progress, const char* message) {
    return json::array(
        {"manager:progress", {{"message", message}, {"progress", progress}, {"stage", stage}}});
  };
  EXPECT_EQ(heard[0], step("metadata", 0, "Getting plugin metadata..."));
  EXPECT_EQ(heard[1], step("hub", 0, "Fetching hub data..."));
  EXPECT_EQ(heard[2], step("download", 0, "Downloading plugin archive..."));
  // Skips the chunk events after the opening download step, e.g. chunks at 50 and 100 move at from
  // 3 to 5.
  std::size_t at = 3;
  while (at < heard.size() && heard[at][1]["stage"] == "download") ++at;
  EXPECT_GT(at, 3u) << "no chunk events";
  // The last chunk must report the whole archive.
  EXPECT_EQ(heard[at - 1][1]["progress"], 100.0);
  ASSERT_LT(at, heard.size());
  EXPECT_EQ(heard[at++], step("extract", 0, "Extracting plugin files..."));
  // The demo archive has four entries.
  for (int done = 1; done <= 4; ++done, ++at) {
    ASSERT_LT(at, heard.size());
    EXPECT_EQ(heard[at][1]["message"], "Extracted " + std::to_string(done) + " / 4 files");
    EXPECT_EQ(heard[at][1]["progress"], done * 25.0);
  }
  // Exactly the install step and the connect may follow the extraction events.
  ASSERT_EQ(heard.size(), at + 2) << heard.dump();
  EXPECT_EQ(heard[at], step("install", 100, "Plugin installed successfully"));
  EXPECT_EQ(heard[at + 1], json::array({"plugin:connect", "demo-notes"}));

  EXPECT_TRUE(fs::is_regular_file(data_dir(**rig) / "plugins/demo/notes/notes/index.html"));
  // The catalogue now lists the plugin as installed.
  const json installed = invoke_from_page(*session, "get_installed_plugins");
  ASSERT_TRUE(installed.contains("answer")) << installed.dump();
  // Exactly one plugin is listed.
  ASSERT_EQ(installed["answer"].size(), 1u) << installed.dump();
  EXPECT_EQ(installed["answer"][0]["id"], "demo-notes");
  EXPECT_EQ(installed["answer"][0]["connection"], json({{"isEnabled", true}}));
}

}  // namespace
}  // namespace nuvo::e2e
