// How a file path is shown to the user and kept in JSON: as UTF-8 text, whatever bytes it holds.
#pragma once

#include <filesystem>
#include <string>

namespace nuvo {

// The path's bytes as UTF-8, each ill-formed sequence (its maximal prefix) replaced by U+FFFD,
// so the text is always valid JSON string content.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

}  // namespace nuvo
