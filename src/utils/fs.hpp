// The application-data folder and the small file helpers the commands share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvo {

// The program's own data folder, <data home>/Vantoro/Nuvo, resolved afresh and created with
// every missing parent (mode 0700) on every call; nothing caches it. Fails with
// "cannot resolve base dirs" when there is no data home. A folder that cannot be created is
// reported on standard error ("failed to create AppData dir <path>: <OS error>") and its path is
// returned anyway: the file operations that follow then fail in their own way.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir();

// The whole content of a file; the OS error text on failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(
    const std::filesystem::path& path);

// The whole content of a file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_file_utf8(const std::filesystem::path& path);

// Whether `bytes` is well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// The bytes of `text`, for the helpers above.
[[nodiscard]] inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `text` as UTF-8, each ill-formed sequence (its maximal prefix) replaced by U+FFFD: how a path
// that is not valid Unicode is shown and kept in JSON.
[[nodiscard]] std::string lossy_utf8(std::string_view text);

}  // namespace nuvo
