#include "platform/installer.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace nuvo::platform {

namespace {

// The installer's file inside its folder; the folder's random name keeps it apart from others.
constexpr const char* kInstallerName = "nuvo-manager-installer";

std::filesystem::path temp_base() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/tmp";
}

}  // namespace

std::expected<InstallerStart, std::string> write_and_start_installer(
    std::span<const std::uint8_t> package, std::span<const std::string> args) {
  // mkdtemp makes the folder with mode 0700 under a name nobody can guess or have made first.
  std::string pattern = (temp_base() / "nuvo-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_os_error_text());
  const std::filesystem::path program = std::filesystem::path(pattern) / kInstallerName;
  using std::filesystem::perms;
  if (auto written = write_whole_file(program, package, perms::owner_all); !written)
    return std::unexpected(written.error());

  InstallerStart start{program, {}};
  // Nobody waits for the installer: the program ends right after this and leaves it running.
  if (auto child = spawn_process(program, args); !child)
    start.started = std::unexpected(child.error());
  return start;
}

}  // namespace nuvo::platform
