// A private D-Bus session bus for one test, so that single-instance programs of different tests
// never find each other. The daemon prints its address on a descriptor once it listens.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "e2e/process.hpp"

namespace nuvo::e2e {

class DbusSession {
 public:
  // Listens on <socket_dir>/bus; logs go to <logs>/dbus.log. `env` is the daemon's environment
  // (the services it activates, such as the accessibility bus, inherit it).
  [[nodiscard]] static std::expected<DbusSession, std::string> start(
      const std::filesystem::path& socket_dir, const std::filesystem::path& logs,
      const std::vector<std::string>& env);

  // The value of DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  pid_t pid() const { return process_.pid(); }

 private:
  Process process_;
  std::string address_;
};

}  // namespace nuvo::e2e
