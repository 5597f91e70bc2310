/*
 * Finds the per-user data and config folders: an absolute XDG variable wins, else a fixed
 * subfolder of home, taken from HOME or from the effective user's password entry. Each call
 * rereads the environment and creates nothing.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace nuvo::platform {

namespace {

std::optional<std::filesystem::path> home_from_password_database() {
  // sysconf answers -1 when no size is fixed; 16384 bytes then serve as the first try.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles (16384, 32768, ...); once it
    // reaches 1 MiB an ERANGE falls through and counts as no home.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  return home_from_password_database();
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_data_home() {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
    std::filesystem::path path(xdg);
    if (path.is_absolute()) return path;
  }
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::unexpected(std::string(kCannotResolveBaseDirs));
}

std::expected<std::filesystem::path, std::string> user_config_home() {
  // A relative value is skipped here too.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr) {
    std::filesystem::path path(xdg);
    if (path.is_absolute()) return path;
  }
  if (auto home = home_dir()) return *home / ".config";
  return std::unexpected(std::string(kCannotResolveBaseDirs));
}

}  // namespace nuvo::platform
