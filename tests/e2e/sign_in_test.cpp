// A second launch of the real program and the links it carries, in a private X server, D-Bus
// session and keyring: the running instance keeps the token and tells the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "e2e/rig.hpp"
#include "e2e_support.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RigOptions options;
    options.with_driver = true;
    auto rig = Rig::start(test_name(), options);
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    auto keyring = start_keyring(*rig_);
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_.emplace(std::move(*keyring));
    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
    // The links are watched from a page of the local origin without the interface: the interface
    // answers "auth:success" by reloading itself, which would drop what the test recorded.
    auto bare = session_->navigate("app://localhost/no-such-page");
    ASSERT_TRUE(bare) << bare.error();
    // Record every sign-in and plugin event the page receives.
    auto listening = session_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.__events = [];
      const record = (e) => window.__events.push([e.event, e.payload]);
      Promise.all([window.__NUVO_IPC__.listen("auth:success", record),
                   window.__NUVO_IPC__.listen("plugin:connect", record)])
        .then(() => done(true), (e) => done(String(e)));
    )JS");
    ASSERT_TRUE(listening) << listening.error();
    ASSERT_EQ(*listening, true);
  }

  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
  }

  std::string run(const std::vector<std::string>& argv) { return run_tool(*rig_, argv); }

  // Starts the program a second time with `args`; answers its exit code.
  int second_launch(const std::vector<std::string>& args) {
    auto second = rig_->launch(NUVO_BINARY, args, {}, "second");
    if (!second) {
      ADD_FAILURE() << second.error();
      return -1;
    }
    auto code = second->wait_for(30s);
    if (!code) {
      ADD_FAILURE() << code.error();
      return -1;
    }
    return *code;
  }

  json events() { return session_->execute("return window.__events;").value_or(json()); }

  // Waits (bounded) until the page has received `count` events, and answers them.
  json wait_for_events(std::size_t count) {
    json seen;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      seen = events();
      if (seen.is_array() && seen.size() >= count) break;
    }
    return seen;
  }

  json page_token() {
    return session_
        ->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.__NUVO_IPC__.invoke("get_access_token").then(done, (e) => done({rejected: e}));
    )JS")
        .value_or(json("no answer"));
  }

  fs::path token_file() const { return data_dir(*rig_) / ".access"; }

  std::unique_ptr<Rig> rig_;
  std::optional<Process> keyring_;
  std::optional<WebDriverSession> session_;
};

TEST_F(SignInTest, PlainSecondLaunchOnlyBringsTheWindowForward) {
  EXPECT_EQ(second_launch({}), 0);
  auto window = rig_->x().wait_for_window_titled("Nuvo Manager", 5s);
  ASSERT_TRUE(window) << window.error();
  EXPECT_TRUE(rig_->x().is_viewable(*window));
  // Only one instance: the second launch made no window of its own.
  EXPECT_EQ(second_launch({}), 0);
  EXPECT_EQ(events(), json::array());
}

TEST_F(SignInTest, SignInLinkStoresTheFirstTokenAndTellsThePage) {
  EXPECT_EQ(second_launch({"nuvo://auth?token=a+b%2Bc&token=x"}), 0);
  EXPECT_EQ(wait_for_events(1), json::array({json::array({"auth:success", "a b+c"})}));
  EXPECT_EQ(page_token(), "a b+c");
  // The file holds the sealed form, not the token.
  EXPECT_EQ(read_text(token_file()).find("a b+c"), std::string::npos);
}

TEST_F(SignInTest, OnlyLinksOfTheProgramsSchemeAndHostsCount) {
  // The host counts as written: an escape that decodes to "auth" is another host.
  for (const char* ignored :
       {"nuvo://AUTH?token=t", "nuvo://%61uth?token=t", "https://auth?token=t", "nuvo://auth",
        "nuvo://auth?access=t", "not a url"})
    EXPECT_EQ(second_launch({ignored}), 0) << ignored;
  EXPECT_EQ(second_launch({"NUVO://auth?token=t"}), 0);
  EXPECT_EQ(second_launch({"nuvo://connect?pluginId=42"}), 0);
  // Each launch waits for its link to be handled, so the two that count arrive in order and
  // nothing came before them.
  EXPECT_EQ(wait_for_events(2), json::array({json::array({"auth:success", "t"}),
                                             json::array({"plugin:connect", "42"})}));
}

TEST_F(SignInTest, PluginLinkLeavesTheTokenFileAlone) {
  EXPECT_EQ(second_launch({"nuvo://connect?pluginId=42"}), 0);
  EXPECT_EQ(wait_for_events(1), json::array({json::array({"plugin:connect", "42"})}));
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(SignInTest, ATokenThatCannotBeStoredSendsNoEvent) {
  fs::create_directories(token_file());  // a folder where the file belongs
  EXPECT_EQ(second_launch({"nuvo://auth?token=t"}), 0);
  EXPECT_EQ(second_launch({"nuvo://connect?pluginId=after"}), 0);
  EXPECT_EQ(wait_for_events(1), json::array({json::array({"plugin:connect", "after"})}));
}

TEST_F(SignInTest, TheDesktopOpensLinksWithTheRunningInstance) {
  // The registration written at start-up makes the program the handler of nuvo: links.
  run({"gio", "open", "nuvo://auth?token=from-the-desktop"});
  EXPECT_EQ(wait_for_events(1), json::array({json::array({"auth:success", "from-the-desktop"})}));
}

}  // namespace
}  // namespace nuvo::e2e
