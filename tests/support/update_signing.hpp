// Signing update packages for tests and benchmarks with Debian's minisign program and the test key
// in tests/support/keys (or a key pair of the test's own).
//
//   auto signature = test_support::minisign_sign(package_file, test_support::test_secret_key());
//   std::string setting = test_support::base64(*signature);   // what a feed's `signature` holds
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace nuvo::test_support {

inline std::filesystem::path test_keys_dir() {
  return std::filesystem::path(NUVO_SOURCE_DIR) / "tests" / "support" / "keys";
}
inline std::filesystem::path test_secret_key() { return test_keys_dir() / "update.key"; }
inline std::filesystem::path test_public_key() { return test_keys_dir() / "update.pub"; }

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_all(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Standard Base64 with padding.
inline std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

// 'text' quoted for /bin/sh.
inline std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The text of the minisign signature file of `file`, prehashed or (legacy) not.
inline std::expected<std::string, std::string> minisign_sign(
    const std::filesystem::path& file, const std::filesystem::path& secret_key, bool legacy = false,
    std::string_view trusted_comment = "test package") {
  const std::filesystem::path signature = file.string() + ".minisig";
  std::filesystem::remove(signature);
  const std::string command = "minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " +
                              shell_quote(secret_key.string()) + " -t " +
                              shell_quote(trusted_comment) + " -m " + shell_quote(file.string()) +
                              " -x " + shell_quote(signature.string()) + " </dev/null >/dev/null";
  if (std::system(command.c_str()) != 0) return std::unexpected("minisign failed: " + command);
  return read_all(signature);
}

// A new unencrypted key pair in `dir` (key.pub, key.sec); answers the secret key's path.
inline std::expected<std::filesystem::path, std::string> minisign_new_key(
    const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string command = "minisign -G -f -W -p " + shell_quote((dir / "key.pub").string()) +
                              " -s " + shell_quote((dir / "key.sec").string()) +
                              " </dev/null >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::unexpected("minisign failed: " + command);
  return dir / "key.sec";
}

}  // namespace nuvo::test_support
