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

namespace {

// How many bytes at `i` form one well-formed UTF-8 sequence (`whole`), or else the length of the
// maximal ill-formed prefix there (at least 1), which a lossy conversion replaces as one.
struct Utf8Step {
  std::size_t length;
  bool whole;
};

Utf8Step utf8_step(std::span<const std::uint8_t> bytes, std::size_t i) {
  const std::uint8_t lead = bytes[i];
  if (lead < 0x80) return {1, true};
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
    return {1, false};
  }
  std::size_t good = 1;
  while (good < length && i + good < bytes.size()) {
    const std::uint8_t next = bytes[i + good];
    if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF)) break;
    ++good;
  }
  return {good, good == length};
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (!step.whole) return false;
    i += step.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto bytes = as_bytes(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.whole)
      out.append(text.substr(i, step.length));
    else
      out += kReplacement;
    i += step.length;
  }
  return out;
}

}  // namespace nuvo
