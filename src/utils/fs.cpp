#include "utils/fs.hpp"

#include <cstdio>

#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace nuvo {

std::expected<std::filesystem::path, std::string> app_data_dir() {
  auto home = platform::roaming_data_home();
  if (!home) return std::unexpected(home.error());
  std::filesystem::path dir = *home / "Vantoro" / "Nuvo";
  if (auto made = platform::make_directories(dir, std::filesystem::perms::owner_all); !made) {
    const std::string line =
        "failed to create AppData dir " + dir.string() + ": " + made.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return dir;
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(
    const std::filesystem::path& path) {
  return platform::read_whole_file(path);
}

std::optional<std::string> read_file_utf8(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  std::filesystem::perms mode) {
  return platform::write_whole_file(path, bytes, mode);
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // The allowed range of the second byte narrows for the leads that could otherwise start an
    // overlong form (E0, F0), a surrogate (ED) or a code point past U+10FFFF (F4).
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace nuvo
