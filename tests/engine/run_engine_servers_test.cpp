// run_engine with the real server-side commands, against the stand-in servers and the stand-in
// engine: the configuration and the locally installed plugins become the engine's arguments, and
// their errors are the command's.
#include <gtest/gtest.h>

#include "commands/auth/auth.hpp"
#include "commands/engine/engine.hpp"
#include "commands/engine/engine_process.hpp"
#include "engine/install_fixture.hpp"
#include "engine/standin.hpp"

namespace nuvo::install_test {
namespace {

using namespace engine_test;
using nlohmann::json;
using standin::Reply;

// Requests to this path carry a clientId query, as the first test's recorded target shows.
constexpr const char* kConfigure = "/nuvo/configure/engine";
constexpr const char* kLocal = "/nuvo/plugins/installed/local";

class RunEngineServersTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    ::unsetenv("NUVO_STANDIN_CONTROL");
    // This file appears only once an engine starts, which nothing_started relies on.
    record_ = home_->root() / "engine-record.json";
    ::setenv("NUVO_STANDIN_RECORD", record_.c_str(), 1);
    auto store = app().store("engine.json");
    ASSERT_TRUE(store) << store.error();
    (*store)->set("path", NUVO_STANDIN_ENGINE);
  }

  // Stops through the command first and ignores its answer, since the test may already have
  // stopped the engine or never started one. It then kills any recorded tree directly and waits
  // for it, so the zombie check finds nothing.
  void TearDown() override {
    (void)stop_engine();
    if (engine_) {
      engine_->kill_tree();
      EXPECT_TRUE(engine_->engine.wait_ended(10s));
    }
    EXPECT_TRUE(eventually([] { return zombie_children().empty(); }));
    InstallTest::TearDown();
  }

  CommandResult run(const std::map<std::string, bool>& options = {}) {
    return run_engine(app(), options, default_run_engine_deps(endpoints()));
  }

  // Waits for the started engine's record and keeps its processes pinned.
  bool watch_engine() {
    // Standin::read waits up to ten seconds for the record before giving up.
    auto standin = Standin::read(record_);
    if (standin) engine_.emplace(std::move(*standin));
    return standin.has_value();
  }

  fs::path record_;
  std::optional<Standin> engine_;
};

TEST_F(RunEngineServersTest, TheConfigurationAndTheLocalPluginsBecomeTheArguments) {
  sign_in("tok-run");
  set_client_id("client-r");
  // Only "config" reaches the engine, re-encoded with sorted keys; "scheme" is left out of the
  // arguments.
  server().reply("GET", kConfigure,
                 Reply::text(R"({"payload":{"scheme":{"z":1},"config":{"b":[1,2.50],"a":"x"}}})"));
  server().reply("GET", kLocal,
                 Reply::text(R"({"payload":[{"name":"Notes","id":"p-1","release":{"id":3}}]})"));

  // debug true appends --debug as the last argument, while safe false adds nothing.
  EXPECT_EQ(run({{"debug", true}, {"safe", false}}), CommandResult(json("Engine started")));
  ASSERT_TRUE(watch_engine());
  EXPECT_EQ(engine_->args,
            (std::vector<std::string>{
                "--app-data", data_dir().string(), "--config",
                // {"a": "x", "b": [1, 2.5]}, indented by two.
                "ewogICJhIjogIngiLAogICJiIjogWwogICAgMSwKICAgIDIuNQogIF0KfQ==", "--client",
                "client-r", "--token", "tok-run", "--plugins",
                // [{"id":"p-1","name":"Notes","release":{"id":3}}]
                "W3siaWQiOiJwLTEiLCJuYW1lIjoiTm90ZXMiLCJyZWxlYXNlIjp7ImlkIjozfX1d", "--debug"}));

  // The configuration first, then the plugin list, each with a client of its own.
  const auto seen = server().requests();
  // The second request goes out only after the first has answered.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/nuvo/configure/engine?clientId=client-r");
  EXPECT_EQ(seen[1].target, kLocal);
  EXPECT_EQ(seen[1].header_values("x-client-id"),
            (std::vector<std::string>{"client-r", "client-r"}));

  EXPECT_EQ(stop_engine(), CommandResult(json("Engine остановлен")));
  EXPECT_TRUE(engine_->tree_ended());
}

// With no options there are ten arguments. Index 3 holds the encoded configuration and index 9 the
// encoded plugin list.
TEST_F(RunEngineServersTest, AnEmptyPluginListIsTheBase64OfTwoBrackets) {
  sign_in();
  server().reply("GET", kConfigure, Reply::json({{"payload", {{"scheme", {}}, {"config", {}}}}}));
  server().reply("GET", kLocal, Reply::json({{"payload", json::array()}}));
  ASSERT_EQ(run(), CommandResult(json("Engine started")));
  ASSERT_TRUE(watch_engine());
  ASSERT_EQ(engine_->args.size(), 10u);
  EXPECT_EQ(engine_->args[3], "bnVsbA==");  // the configuration "null"
  EXPECT_EQ(engine_->args[9], "W10=");
}

TEST_F(RunEngineServersTest, ErrorsOfTheServersAreTheAnswerAndNothingStarts) {
  // Confirms that no record file was written and that engine_status reports not running.
  const auto nothing_started = [this] {
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_EQ(*engine_status(),
              nlohmann::ordered_json({{"running", false}, {"message", "not running"}}));
  };

  // Signed out, run fails before any request is sent.
  EXPECT_EQ(run(), CommandResult(std::unexpected("Access token not found")));
  EXPECT_TRUE(server().requests().empty());
  nothing_started();

  sign_in();
  // A 500 on the configuration ends the run before the plugin list is asked for.
  server().reply("GET", kConfigure, Reply::text("<html/>", 500, "text/html"));
  EXPECT_EQ(run(), CommandResult(std::unexpected("Server returned 500 Internal Server Error")));
  EXPECT_TRUE(server().requests_to(kLocal).empty());
  nothing_started();

  server().reply("GET", kConfigure, Reply::json({{"payload", {{"scheme", {}}, {"config", {}}}}}));
  // Plugin-list failures come back as fetch_plugins' own error texts, unchanged.
  server().reply("GET", kLocal, Reply::json({{"payload", json::array()}}, 401));
  EXPECT_EQ(run(), CommandResult(std::unexpected("Server returned 401 Unauthorized")));
  server().reply("GET", kLocal, Reply::json({{"list", json::array()}}));
  EXPECT_EQ(run(), CommandResult(std::unexpected("Missing payload")));
  nothing_started();
}

}  // namespace
}  // namespace nuvo::install_test
