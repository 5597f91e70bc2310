// The command table and its dispatch, in-process: the origin rule, name matching, argument
// decoding texts, and asynchronous calls answering on the main thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>

#include "e2e/test_home.hpp"
#include "lib/dispatch.hpp"
#include "shell/runtime.hpp"

namespace nuvo {
namespace {

using namespace std::chrono_literals;

// Every test runs with a fresh test home in the environment, so no token stored by another test is
// visible.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = e2e::TestHome::create("dispatch");
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    for (const auto& [name, value] : home_->variables()) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // taken records whether dispatch_command accepted the call. result stays empty when the call was
  // not taken or no answer arrived within the wait.
  struct Outcome {
    bool taken = false;
    std::optional<CommandResult> result;
  };

  // Calls `command` as the page at `origin` would and waits for the answer, if it was taken.
  Outcome call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
               const std::string& origin = std::string(kLocalPageOrigin)) {
    // The outcome is held by a shared_ptr because the resolver may run later from the main loop.
    // The copy captured by the lambda keeps the outcome alive even if call returns first.
    auto outcome = std::make_shared<Outcome>();
    shell::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.origin = origin;
    invoke.resolver = shell::Resolver([outcome](const CommandResult& r) { outcome->result = r; });
    outcome->taken = dispatch_command(invoke);
    // Runs the main loop for up to 10 s until the resolver fills result. A call that was not taken
    // is never waited on. The wait's return value is ignored, so a timeout shows up as an empty
    // result.
    if (outcome->taken) shell::run_main_until([&] { return outcome->result.has_value(); }, 10s);
    return *outcome;
  }

  std::optional<e2e::TestHome> home_;
};

// Names match exactly. A change of case, a trailing space, the empty name, a plugin key and a
// prefix of a real name are all not taken, while get_client_id is.
TEST_F(DispatchTest, NamesMatchExactly) {
  for (const char* name : {"Get_News", "get_news ", "", "plugin:event|listen", "get_new"}) {
    EXPECT_FALSE(call(name).taken) << name;
  }
  EXPECT_TRUE(call("get_client_id").taken);
}

// Every origin other than the local page's, including look-alikes and an opaque "null", is taken
// and answered with the ACL error. The unknown command shows that the origin check runs before the
// name lookup; otherwise that call would not be taken at all.
TEST_F(DispatchTest, OnlyTheLocalPageMayCall) {
  for (const char* origin : {"https://plugins.localhost", "http://127.0.0.1:8080", "null", "",
                             "app://localhost.evil", "app://other"}) {
    auto out = call("get_access_token", nlohmann::json::object(), origin);
    ASSERT_TRUE(out.taken) << origin;
    ASSERT_TRUE(out.result.has_value());
    ASSERT_FALSE(*out.result) << origin;
    EXPECT_EQ(out.result->error(), "Command get_access_token not allowed by ACL");
  }
  // The rule comes before the name is matched.
  auto unknown = call("no_such_command", nlohmann::json::object(), "https://x.localhost");
  ASSERT_TRUE(unknown.taken);
  EXPECT_EQ(unknown.result->error(), "Command no_such_command not allowed by ACL");
}

// Each error names the argument key and the command, then the decoding cause. A missing key and a
// wrong type both produce it. Only a prefix is compared, so the releaseId cause may say more after
// "invalid type: ".
TEST_F(DispatchTest, ArgumentErrorsNameKeyCommandAndCause) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"engine_install",
       {},
       "invalid args `id` for command `engine_install`: "
       "command engine_install missing required key id"},
      {"engine_install",
       {{"id", 5}},
       "invalid args `id` for command `engine_install`: "
       "invalid type: integer `5`, expected a string"},
      {"connect_plugin",
       {{"id", "a"}, {"releaseId", 7}},
       "invalid args `releaseId` for command `connect_plugin`: invalid type: "},
      {"connect_plugin",
       {{"releaseId", "7"}},
       "invalid args `id` for command `connect_plugin`: command connect_plugin missing "
       "required key id"},
      {"run_engine",
       {{"options", {{"fast", "yes"}}}},
       "invalid args `options` for command `run_engine`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"run_engine",
       {{"options", {1, 2}}},
       "invalid args `options` for command `run_engine`: invalid type: sequence, expected a map"},
      {"save_config",
       {{"other", 1}},
       "invalid args `config` for command `save_config`: command save_config missing required "
       "key config"},
      {"get_plugin_data",
       {{"id", nullptr}},
       "invalid args `id` for command `get_plugin_data`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto out = call(c.command, c.args);
    ASSERT_TRUE(out.taken && out.result) << c.command;
    ASSERT_FALSE(*out.result) << c.command << " " << c.args;
    EXPECT_TRUE(out.result->error().starts_with(c.error_prefix))
        << c.command << ": " << out.result->error();
  }
}

// Right types pass decoding, extra keys are ignored, and a null config counts as present. The
// commands may still fail later for other reasons, so the test checks only that no failure is an
// "invalid args" one.
TEST_F(DispatchTest, WellTypedArgumentsPassDecoding) {
  const std::pair<std::string, nlohmann::json> cases[] = {
      {"run_engine", {{"options", nlohmann::json::object()}}},
      {"run_engine", {{"options", {{"a", true}, {"b", false}}}, {"extra", 1}}},
      {"connect_plugin", {{"id", "a"}, {"releaseId", "7"}}},
      {"save_config", {{"config", nullptr}}},
  };
  for (const auto& [command, args] : cases) {
    auto out = call(command, args);
    ASSERT_TRUE(out.taken && out.result) << command;
    if (!*out.result) {
      EXPECT_FALSE(out.result->error().starts_with("invalid args")) << command;
    }
  }
}

// The client id is a 36-character string and is the same on a second call. With no token stored,
// has_access_token answers false and get_access_token answers null.
TEST_F(DispatchTest, SynchronousSignInCommands) {
  auto id = call("get_client_id");
  ASSERT_TRUE(id.result && *id.result);
  EXPECT_EQ((*id.result)->get<std::string>().size(), 36u);
  EXPECT_EQ(**call("get_client_id").result, **id.result);
  EXPECT_EQ(**call("has_access_token").result, false);
  EXPECT_EQ(**call("get_access_token").result, nullptr);
}

// All eight get_news calls are dispatched before the loop runs. Each resolver checks that it runs
// on the main thread and counts itself, and the loop runs until all eight have answered.
TEST_F(DispatchTest, ManyAsynchronousCallsAllAnswerOnTheMainThread) {
  constexpr int kCalls = 8;
  int answered = 0;
  for (int i = 0; i < kCalls; ++i) {
    shell::Invoke invoke;
    invoke.command = "get_news";
    invoke.origin = kLocalPageOrigin;
    invoke.resolver = shell::Resolver([&](const CommandResult&) {
      EXPECT_TRUE(shell::on_main_thread());
      ++answered;
    });
    ASSERT_TRUE(dispatch_command(invoke));
  }
  EXPECT_TRUE(shell::run_main_until([&] { return answered == kCalls; }, 10s));
}

// A handle whose every event throws what `raise` throws: a body whose first step fails with
// something other than a standard exception, as a third-party library's may.
class ThrowingApp final : public AppHandle {
 public:
  // The config is copied from app_config() when the handle is built. emit and store both call
  // raise, so any body that emits an event or opens a store throws on first use.
  explicit ThrowingApp(std::function<void()> raise)
      : config_(app_config()), raise_(std::move(raise)) {}
  void emit(std::string_view, const nlohmann::json&) override { raise_(); }
  [[nodiscard]] const AppPackage& package() const override { return package_; }
  [[nodiscard]] const AppConfig& config() const override { return config_; }
  std::expected<std::shared_ptr<shell::Store>, std::string> store(std::string_view) override {
    raise_();
    return std::unexpected(std::string("no store"));
  }
  void exit_immediately(int) override {}

 private:
  AppConfig config_;
  AppPackage package_;
  std::function<void()> raise_;
};

// Whatever the body throws, the call is still answered. A std::exception's what() text follows
// "Command engine_install failed: ", and any other thrown value gives "an unknown exception".
TEST_F(DispatchTest, AnyExceptionOfABodyAnswersTheCall) {
  const struct {
    const char* what;
    std::function<void()> raise;
    std::string answer;
  } cases[] = {
      {"a standard exception", [] { throw std::runtime_error("boom"); },
       "Command engine_install failed: boom"},
      {"a number", [] { throw 42; }, "Command engine_install failed: an unknown exception"},
      {"a text", [] { throw std::string("text"); },
       "Command engine_install failed: an unknown exception"},
  };
  for (const auto& c : cases) {
    ThrowingApp app(c.raise);
    std::optional<CommandResult> answer;
    shell::Invoke invoke;
    invoke.command = "engine_install";
    invoke.args = {{"id", "latest"}};
    invoke.origin = kLocalPageOrigin;
    // The handle lives on this iteration's stack. The answer is awaited before the iteration ends
    // and the handle is destroyed.
    invoke.app = &app;
    invoke.resolver = shell::Resolver([&](const CommandResult& r) { answer = r; });
    ASSERT_TRUE(dispatch_command(invoke));
    ASSERT_TRUE(shell::run_main_until([&] { return answer.has_value(); }, 10s)) << c.what;
    EXPECT_EQ(*answer, CommandResult(std::unexpected(c.answer))) << c.what;
  }
}

}  // namespace
}  // namespace nuvo
