// Whole-file reads and writes and folder creation, with the OS error text on failure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace nuvo::platform {

// Creates `dir` and every missing parent; each folder made here gets `mode` (less the umask).
// A folder that exists already is fine. Fails with the OS error text, e.g. when a file stands
// where a folder should be.
[[nodiscard]] std::expected<void, std::string> make_directories(const std::filesystem::path& dir,
                                                                std::filesystem::perms mode);

// The whole content of the file at `path`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(
    const std::filesystem::path& path);

// Makes `bytes` the whole content of the file at `path`, creating it or replacing its content, in
// one write. The file ends with exactly `mode`, also when it existed with another one; the mode
// is set before the content goes in.
[[nodiscard]] std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::filesystem::perms mode);

}  // namespace nuvo::platform
