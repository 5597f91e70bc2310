// Where a plugin's files go and how they get there: the folder that a release's install path
// names below the plugins folder, and that folder's content replaced by an archive's as a whole.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/api/archive_step.hpp"
#include "platform/zip.hpp"

namespace nuvo {

inline constexpr std::string_view kInvalidPluginPath = "Invalid plugin path";

// The folder for `plugin_path` (the release's install path, with "/" or "\" between its folders)
// below `plugins_root`. Refused with "Invalid plugin path": an empty path, one holding ".."
// anywhere (also inside a name, as in "my..plugin"), one that begins with "/" or "\", one whose
// second character is a colon (a drive), one holding a NUL character, and one that names no
// folder at all (".", "./"), which would be the plugins folder itself.
[[nodiscard]] std::expected<std::filesystem::path, std::string> plugin_target_folder(
    const std::filesystem::path& plugins_root, std::string_view plugin_path);

// Makes `target` hold exactly the archive's entries, each at its sanitised name: a name ending in
// "/" is a folder, everything else a regular file with the entry's content (a symbolic link
// becomes a file holding its link text; links and devices are never made as such) that keeps only
// the entry's executable bits on top of rw-r--r--.
//
// The entries go into a new hidden folder beside `target` first (".<name>.install-..."). Only
// when all of them are written does that folder take the target's place; the earlier content
// steps aside (".<name>.old-...") just before and is removed after. So a failure leaves the
// earlier release whole, and nothing of the archive stays outside `target`. An earlier release
// that cannot be removed completely once the new one is in place does not fail the install; it
// stays hidden beside it. Such hidden folders that no running install holds (a killed one left
// them) are swept first. The hidden names are cut to fit wherever the folder's own name fits.
// Texts: "Failed to create directory: " (the target's parents, the new folder), "Failed to read
// zip: ", "Failed to create folder: ", "Failed to create path: ", "Failed to create file: ",
// "Failed to copy file: " (an entry), "Failed to clean old directory: " (the earlier content
// cannot be moved aside), each followed by the OS or ZIP reader's text.
// `on_entry` hears of each entry once it is written, folders too.
[[nodiscard]] std::expected<void, std::string> install_plugin_files(
    platform::ZipArchive& archive, const std::filesystem::path& target,
    const api::EntryDone& on_entry);

}  // namespace nuvo
