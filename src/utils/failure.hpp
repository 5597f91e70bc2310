// The commands' error answers: a fixed text, optionally followed by what went wrong.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nuvo {

inline std::unexpected<std::string> fail(std::string_view prefix, std::string_view text = {}) {
  return std::unexpected(std::string(prefix) + std::string(text));
}

// rwxr-xr-x: what the program gives the folders and programs it installs.
inline constexpr std::filesystem::perms kExecutableMode =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
    std::filesystem::perms::others_exec;

}  // namespace nuvo
