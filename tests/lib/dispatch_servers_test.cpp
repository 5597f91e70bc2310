// The plugin-list commands through the command table, in-process, against the stand-in of the
// maker's servers on the build's own API address (the table's commands use the build's
// settings).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "e2e/api_port.hpp"
#include "e2e/test_home.hpp"
#include "lib/dispatch.hpp"
#include "recording_app.hpp"
#include "shell/runtime.hpp"
#include "standin/standin.hpp"

namespace nuvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using standin::Reply;

class PluginListCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto port = e2e::loopback_api_port();
    if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
    standin::Options on_port;
    on_port.ports = {*port};
    auto server = standin::StandIn::start(on_port);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    ::setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
    // No keyring: the token is the clear-text file an earlier version wrote.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvo-dispatch-test/bus", 1);

    auto home = e2e::TestHome::create("dispatch-servers");
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    for (const auto& [name, value] : home_->variables()) ::setenv(name.c_str(), value.c_str(), 1);
    app_ = std::make_unique<test_support::RecordingApp>(home_->data_home() /
                                                        "com.vantoro.nuvo.manager");
  }

  void sign_in() {
    const auto dir = home_->data_home() / "Vantoro" / "Nuvo";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / ".access") << "tok-lists";
  }

  // Calls `command` as the local page would and waits for its answer.
  CommandResult call(const std::string& command) {
    auto answer = std::make_shared<std::optional<CommandResult>>();
    shell::Invoke invoke;
    invoke.command = command;
    invoke.origin = kLocalPageOrigin;
    invoke.app = app_.get();
    invoke.resolver = shell::Resolver([answer](const CommandResult& r) { *answer = r; });
    EXPECT_TRUE(dispatch_command(invoke)) << command;
    EXPECT_TRUE(shell::run_main_until([&] { return answer->has_value(); }, 30s)) << command;
    return answer->value_or(std::unexpected("no answer"));
  }

  std::unique_ptr<standin::StandIn> server_;
  std::optional<e2e::TestHome> home_;
  std::unique_ptr<test_support::RecordingApp> app_;
};

TEST_F(PluginListCommands, EachListIsFetchedByItsStoreType) {
  sign_in();
  const std::pair<std::string, std::string> cases[] = {
      {"get_installed_plugins", "/nuvo/plugins/installed"},
      {"get_marketplace_plugins", "/nuvo/plugins/marketplace"},
  };
  for (const auto& [command, path] : cases) {
    server_->reply("GET", path, Reply::text(R"({"payload":[{"name":"N","id":")" + path + "\"}]}"));
    server_->clear_requests();
    // Members in key order, as every value passed through from a server.
    EXPECT_EQ(call(command), CommandResult(json::array({{{"id", path}, {"name", "N"}}})))
        << command;
    const auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u) << command;
    EXPECT_EQ(seen[0].target, path);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-lists");
    EXPECT_EQ(seen[0].header_values("x-client-id").size(), 2u);
  }

  // Their failures are fetch_plugins' own.
  server_->reply("GET", "/nuvo/plugins/marketplace", Reply::text("{}", 401));
  EXPECT_EQ(call("get_marketplace_plugins"),
            CommandResult(std::unexpected("Server returned 401 Unauthorized")));
}

TEST_F(PluginListCommands, SignedOutBothListsAreEmptyAndNothingIsSent) {
  EXPECT_EQ(call("get_installed_plugins"), CommandResult(json::array()));
  EXPECT_EQ(call("get_marketplace_plugins"), CommandResult(json::array()));
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace nuvo
