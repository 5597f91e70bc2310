// What the engine-install, plugin-list and run-with-the-servers tests share: the command tests'
// fixture (a throw-away home, a recording application handle, one stand-in of the maker's
// servers per process, trusted through SSL_CERT_FILE), plus the engine store's folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "commands/commands_fixture.hpp"

namespace nuvo::install_test {

namespace fs = std::filesystem;
using RecordingApp = test_support::RecordingApp;

class InstallTest : public commands_test::CommandsTest {
 protected:
  [[nodiscard]] fs::path store_folder() const {
    return home_->data_home() / "com.vantoro.nuvo.manager";
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

}  // namespace nuvo::install_test
