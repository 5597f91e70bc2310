// What the command tests share: a throw-away home, an application handle with a real key-value
// store in it, and one stand-in of the maker's servers per test process, trusted through
// SSL_CERT_FILE. No Secret Service is in reach (the session bus points at nothing), so a token
// is signed in by writing the clear-text token file that an earlier version wrote.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.hpp"
#include "commands/api/endpoints.hpp"
#include "e2e/test_home.hpp"
#include "recording_app.hpp"
#include "shell/app_handle.hpp"
#include "standin/standin.hpp"

namespace nuvo::commands_test {

namespace fs = std::filesystem;

using FakeApp = test_support::RecordingApp;

class CommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvo-commands-test/bus", 1);
    if (!server_) {
      auto started = standin::StandIn::start();
      ASSERT_TRUE(started) << started.error();
      server_ = std::move(*started);
      // Read by OpenSSL whenever a client loads its trust store.
      ::setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
    }
  }

  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(server_);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto home = e2e::TestHome::create(std::string("cmd-") + info->name());
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    for (const auto& [name, value] : home_->variables()) ::setenv(name.c_str(), value.c_str(), 1);
    app_ = std::make_unique<FakeApp>(home_->data_home() / "com.vantoro.nuvo.manager");
    server_->clear_scripts();
    server_->clear_requests();
  }

  void TearDown() override { app_.reset(); }

  static standin::StandIn& server() { return *server_; }
  FakeApp& app() { return *app_; }

  [[nodiscard]] api::Endpoints endpoints() const {
    return {server_->base_url(), server_->base_url()};
  }

  [[nodiscard]] fs::path data_dir() const { return home_->data_home() / "Vantoro" / "Nuvo"; }

  static void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  // Signs in with a clear-text token file.
  void sign_in(std::string_view token = "tok-3f9a") { write(data_dir() / ".access", token); }
  void set_client_id(std::string_view id) { write(data_dir() / ".client", id); }

  // Scripts `path` to answer `body` (any text) with `status`.
  static void answer(const std::string& path, std::string body, int status = 200) {
    server_->reply("", path, standin::Reply::text(std::move(body), status));
  }
  static void answer_json(const std::string& path, const nlohmann::json& body, int status = 200) {
    server_->reply("", path, standin::Reply::json(body, status));
  }

  // The message the JSON reader gives for `text`.
  static std::string reader_message(std::string_view text) {
    try {
      const auto parsed = nlohmann::json::parse(text);
      return "(parses as " + parsed.dump() + ")";
    } catch (const nlohmann::json::exception& error) {
      return error.what();
    }
  }

  // A loopback port with nothing listening on it.
  static int closed_port() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);  // bound, never listened on: connections are refused
    return ntohs(address.sin_port);
  }

  static inline std::unique_ptr<standin::StandIn> server_;
  std::optional<e2e::TestHome> home_;
  std::unique_ptr<FakeApp> app_;
};

}  // namespace nuvo::commands_test
