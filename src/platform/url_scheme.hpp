// Per-user registration of a URL scheme with the desktop, so that opening a link of the scheme
// starts the program with the link as its one argument.
#pragma once

#include <expected>
#include <string>

namespace nuvo::platform {

struct UrlSchemeRegistration {
  std::string identifier;  // names the desktop entry: <identifier>.desktop
  std::string name;        // the entry's display name
  std::string scheme;
  std::string executable;  // absolute path of the program
};

// Writes the desktop entry and makes it the default handler of x-scheme-handler/<scheme>,
// keeping every other line of the user's mimeapps.list.
std::expected<void, std::string> register_url_scheme(const UrlSchemeRegistration& registration);

// The absolute path of the running program.
std::expected<std::string, std::string> current_executable();

// An Exec= value that runs `executable` with the link: the path quoted as desktop entries want.
std::string desktop_exec_line(const std::string& executable);

}  // namespace nuvo::platform
