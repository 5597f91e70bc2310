// Starting a downloaded update installer: the package goes into a new private temporary folder as
// an executable file and is started detached from this program, so that it can replace the
// program while the program ends.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace nuvo::platform {

struct InstallerStart {
  std::filesystem::path program;             // where the package was written
  std::expected<void, std::string> started;  // the OS error text when it could not be started
};

// Writes `package` into a new folder made by mkdtemp (mode 0700) under $TMPDIR (when set and
// absolute) or /tmp, as a file of mode 0700, and starts it with `args`: standard streams on
// /dev/null, in a session of its own, no descriptor of this process open. Fails with the OS error
// text only when the folder or the file cannot be made; a start that fails is reported in
// `started`, with the file left in place.
[[nodiscard]] std::expected<InstallerStart, std::string> write_and_start_installer(
    std::span<const std::uint8_t> package, std::span<const std::string> args);

}  // namespace nuvo::platform
