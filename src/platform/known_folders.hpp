// The user's folders that the program keeps its own data in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nuvo::platform {

// Why roaming_data_home() found no folder.
inline constexpr std::string_view kCannotResolveBaseDirs = "cannot resolve base dirs";

// The per-user data folder that stands in for the Roaming AppData known folder:
// $XDG_DATA_HOME when it is set and absolute, else $HOME/.local/share. HOME comes from the
// environment, or from the password database when it is unset or empty. Fails with
// kCannotResolveBaseDirs when neither gives a folder. Read afresh on every call; nothing is
// created.
[[nodiscard]] std::expected<std::filesystem::path, std::string> roaming_data_home();

// The per-user configuration folder: $XDG_CONFIG_HOME when it is set and absolute, else
// $HOME/.config, with HOME found as for roaming_data_home().
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_config_home();

}  // namespace nuvo::platform
