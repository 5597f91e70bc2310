// What the engine-install, plugin-list and run-with-the-servers tests share: a throw-away home,
// an application handle that records every event and can be told that its stores do not open,
// and one stand-in of the maker's servers per test process, trusted through SSL_CERT_FILE. No
// Secret Service is in reach, so signing in writes the clear-text token file of earlier versions.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "commands/api/endpoints.hpp"
#include "e2e/test_home.hpp"
#include "recording_app.hpp"
#include "shell/app_handle.hpp"
#include "shell/store.hpp"
#include "standin/standin.hpp"

namespace nuvo::install_test {

namespace fs = std::filesystem;

using RecordingApp = test_support::RecordingApp;

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvo-install-test/bus", 1);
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
    auto home = e2e::TestHome::create(std::string("install-") + info->name());
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    for (const auto& [name, value] : home_->variables()) ::setenv(name.c_str(), value.c_str(), 1);
    app_ = std::make_unique<RecordingApp>(store_folder());
    server_->clear_scripts();
    server_->clear_requests();
  }

  void TearDown() override { app_.reset(); }

  static standin::StandIn& server() { return *server_; }
  RecordingApp& app() { return *app_; }

  [[nodiscard]] api::Endpoints endpoints() const {
    return {server_->base_url(), server_->base_url()};
  }

  [[nodiscard]] fs::path data_dir() const { return home_->data_home() / "Vantoro" / "Nuvo"; }
  [[nodiscard]] fs::path store_folder() const {
    return home_->data_home() / "com.vantoro.nuvo.manager";
  }

  static void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void sign_in(std::string_view token = "tok-3f9a") { write(data_dir() / ".access", token); }
  void set_client_id(std::string_view id) { write(data_dir() / ".client", id); }

  // The message the JSON reader gives for `text`.
  static std::string reader_message(std::string_view text) {
    try {
      const auto parsed = nlohmann::json::parse(text);
      return "(parses as " + parsed.dump() + ")";
    } catch (const nlohmann::json::exception& error) {
      return error.what();
    }
  }

  static inline std::unique_ptr<standin::StandIn> server_;
  std::optional<e2e::TestHome> home_;
  std::unique_ptr<RecordingApp> app_;
};

}  // namespace nuvo::install_test
