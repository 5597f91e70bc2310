#include "utils/credentials.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/data_protection.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "utils/fs.hpp"
#include "utils/header_value.hpp"

namespace nuvo {

namespace {

namespace fs = std::filesystem;

// Joined as written, so the path keeps its "./" (the file is still ".access" in the folder).
constexpr const char* kTokenFile = "./.access";
constexpr const char* kClientFile = "./.client";

constexpr fs::perms kTokenMode = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kClientMode = fs::perms::owner_read | fs::perms::owner_write;

std::expected<fs::path, std::string> token_path() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / kTokenFile;
}

bool exists_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// An empty file is no sign-in: nothing that could be sent was ever kept in it.
bool empty_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error)) && fs::file_size(path, error) == 0 &&
         !error;
}

// The id in the file, when there is one that can be sent as it is.
std::optional<std::string> readable_client_id(const fs::path& path) {
  if (!exists_at(path)) return std::nullopt;
  auto text = read_file_utf8(path);
  if (!text || !is_sendable_client_id(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> utf8_text(std::span<const std::uint8_t> bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::string new_client_id() {
  std::array<std::uint8_t, 16> bytes{};
  platform::fill_random(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0x0F]);
  }
  return id;
}

}  // namespace

bool has_access_token() {
  auto path = token_path();
  return path && exists_at(*path) && !empty_file_at(*path);
}

std::optional<std::string> get_access_token() {
  auto path = token_path();
  if (!path || !exists_at(*path)) return std::nullopt;
  auto bytes = read_file_bytes(*path);
  if (!bytes) return std::nullopt;
  auto clear = platform::unprotect_for_user(*bytes);
  // Not sealed for this user: the clear-text file of an earlier version.
  auto token = clear ? utf8_text(*clear) : utf8_text(*bytes);
  // An earlier version kept whatever a link carried; what cannot be sent counts as unreadable.
  if (token && !is_sendable_token(*token)) return std::nullopt;
  return token;
}

std::expected<void, std::string> set_access_token(std::string_view token) {
  // Kept, it would replace a good sign-in with one that no request can carry.
  if (!is_sendable_token(token)) return std::unexpected(std::string(kUnsendableToken));
  auto path = token_path();
  if (!path) return std::unexpected(path.error());
  auto sealed = platform::protect_for_user(as_bytes(token));
  if (!sealed) return std::unexpected("cannot protect the token: " + sealed.error());
  return platform::replace_file(*path, *sealed, kTokenMode);
}

std::string get_client_id() {
  auto dir = app_data_dir();
  if (!dir) return new_client_id();
  const fs::path path = *dir / kClientFile;
  if (auto id = readable_client_id(path)) return *id;

  // Callers that find no id at the same time, in this process or another, agree on one: they
  // take turns here, and the first to create the file wins even against one that skips the lock.
  const platform::FolderLock lock(*dir);
  if (auto id = readable_client_id(path)) return *id;
  std::string id = new_client_id();
  if (!exists_at(path)) {
    auto created = platform::create_file(path, as_bytes(id), kClientMode);
    if (created && !*created) {
      if (auto theirs = readable_client_id(path)) return *theirs;
    }
    if (!created || *created) return id;
  }
  // An unreadable file gives way to the new id. A failed write is not worth failing over: the id
  // still serves this call.
  (void)platform::replace_file(path, as_bytes(id), kClientMode);
  return id;
}

}  // namespace nuvo
