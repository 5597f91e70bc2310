/*
 * Builds and removes the folder tree of one test. create makes a uniquely named temporary folder,
 * then the home, XDG and log folders inside it, and a runtime folder closed to everyone but the
 * owner. The destructor deletes the tree unless asked to keep it. variables gives children the
 * same paths as environment entries.
 */
#include "e2e/test_home.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace nuvo::e2e {

std::expected<TestHome, std::string> TestHome::create(std::string_view name) {
  std::string safe;
  // Only the first 40 characters are kept, and each one that is not a letter or digit becomes '_';
  // "a/b c" gives "a_b_c", so a test name can never add a path separator to the pattern.
  for (char c : name.substr(0, 40))
    safe.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  const std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = (base / ("nuvo-e2e-" + safe + "-XXXXXX")).string();
  // mkdtemp overwrites the six X's in the buffer itself, so afterwards pattern holds the path of
  // the folder it created.
  if (!mkdtemp(pattern.data())) {
    return std::unexpected("cannot create a temporary folder: " +
                           std::string(std::strerror(errno)));
  }
  // From here on, any early return destroys home, and its destructor removes the half-built folder
  // (or keeps it under NUVO_KEEP_TEST_DIRS=1).
  TestHome home{std::filesystem::path(pattern)};
  std::error_code ec;
  for (const auto& dir :
       {home.data_home(), home.config_home(), home.cache_home(), home.runtime_dir(), home.logs()}) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  }
  // GLib and D-Bus refuse a runtime folder that others can read.
  if (chmod(home.runtime_dir().c_str(), 0700) != 0) {
    return std::unexpected("cannot chmod the runtime folder: " + std::string(std::strerror(errno)));
  }
  return home;
}

TestHome::~TestHome() {
  // A moved-from home has an empty root and owns nothing to remove.
  if (root_.empty()) return;
  const char* keep = std::getenv("NUVO_KEEP_TEST_DIRS");
  // Only the exact value "1" keeps the folder.
  if (keep && std::string_view(keep) == "1") {
    std::cerr << "[nuvo-e2e] kept " << root_.string() << "\n";
    return;
  }
  std::error_code ec;
  // The tests make some folders unwritable on purpose; give them back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so that permissions, which follows links, never changes a folder
    // outside the tree; owner_all on each folder lets remove_all enter it and delete what it
    // holds.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // Errors are swallowed into ec, so the destructor never throws, even when part of the tree stays
  // behind.
  std::filesystem::remove_all(root_, ec);
}

std::vector<std::pair<std::string, std::string>> TestHome::variables() const {
  return {
      {"HOME", home().string()},
      {"XDG_DATA_HOME", data_home().string()},
      {"XDG_CONFIG_HOME", config_home().string()},
      {"XDG_CACHE_HOME", cache_home().string()},
      {"XDG_STATE_HOME", (home() / ".local" / "state").string()},
      {"XDG_RUNTIME_DIR", runtime_dir().string()},
  };
}

}  // namespace nuvo::e2e
