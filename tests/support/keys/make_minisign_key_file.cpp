// Writes update.key, the unencrypted minisign secret-key file of the test key in update.key.json,
// as `minisign -G -W` would have written it, so that the minisign program can sign test packages
// with the key whose public half is update.pub. Run by hand, never by the build:
//
//   g++ -std=c++23 -O2 tests/support/keys/make_minisign_key_file.cpp -lsodium -o /tmp/mkkey
//   /tmp/mkkey tests/support/keys
#include <sodium.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> bytes(hex.size() / 2);
  std::size_t length = 0;
  if (sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length,
                     nullptr) != 0) {
    throw std::runtime_error("not hex: " + hex);
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_minisign_key_file <keys folder>\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  const std::filesystem::path folder = argv[1];
  std::ifstream in(folder / "update.key.json");
  const auto key = nlohmann::json::parse(in);
  const auto key_id = from_hex(key.at("key_id").get<std::string>());
  const auto secret = from_hex(key.at("secret_key").get<std::string>());
  if (key_id.size() != 8 || secret.size() != crypto_sign_SECRETKEYBYTES) {
    std::cerr << "update.key.json does not hold an 8-byte key id and a 64-byte secret key\n";
    return 1;
  }

  // The secret-key record: signature algorithm "Ed", no key derivation (unencrypted), checksum
  // algorithm "B2", a salt and two limits that only an encrypted key uses, the key id, the
  // secret key, and a checksum that an unencrypted key leaves at zero.
  std::vector<unsigned char> record = {'E', 'd', 0, 0, 'B', '2'};
  record.resize(record.size() + 32 + 8 + 8, 0);
  record.insert(record.end(), key_id.begin(), key_id.end());
  record.insert(record.end(), secret.begin(), secret.end());
  record.resize(record.size() + 32, 0);

  std::string text(sodium_base64_ENCODED_LEN(record.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), record.data(), record.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  std::ofstream(folder / "update.key", std::ios::binary)
      << "untrusted comment: minisign encrypted secret key\n"
      << text << "\n";
  return 0;
}
