// Per-user registration of a URL scheme with the desktop, so that opening a link of the scheme
// starts the program with the link as its one argument.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace nuvo::platform {

struct UrlSchemeRegistration {
  std::string identifier;  // names the desktop entry: <identifier>.desktop
  std::string name;        // the entry's display name
  std::string scheme;
  std::string executable;  // absolute path of the program
};

// Writes the desktop entry <data home>/applications/<identifier>.desktop and makes it the default
// handler of x-scheme-handler/<scheme>, keeping every other line of the user's mimeapps.list.
// - An installed copy (see installed_copy) writes its install's entry, visible in the menu, with
//   Exec and TryExec naming the installed program.
// - Any other copy leaves an installed copy's entry alone while the program its TryExec names is
//   there; otherwise it writes a hidden entry whose Exec is `executable`.
std::expected<void, std::string> register_url_scheme(const UrlSchemeRegistration& registration);

struct InstalledCopy {
  std::filesystem::path entry;    // the desktop entry that the install rules put in the prefix
  std::filesystem::path program;  // what the menu and links start
};

// A program installed by the install rules: `executable` is <prefix>/bin/<name> and
// <prefix>/share/applications/<identifier>.desktop exists. `program` is `executable`, or, when
// <prefix> is the version folder that a "current" link beside it points at (the per-user
// install), the same program through that link, so that an update needs no new entry.
std::optional<InstalledCopy> installed_copy(const std::filesystem::path& executable,
                                            const std::string& identifier);

// The absolute path of the running program.
std::expected<std::string, std::string> current_executable();

// An Exec= value that runs `executable` with the link: the path quoted as desktop entries want.
std::string desktop_exec_line(const std::string& executable);

}  // namespace nuvo::platform
