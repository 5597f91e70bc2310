// Makes the update-signing test key pair in this folder. Run by hand, never by the build:
//
//   g++ -std=c++23 -O2 tests/support/keys/make_update_key.cpp -lsodium -o /tmp/make_update_key
//   /tmp/make_update_key tests/support/keys
//
// It writes update.pub (the minisign public-key file the updater trusts by default) and
// update.key.json (the raw libsodium secret key the stand-in server signs packages with), and
// prints the standard Base64 of update.pub, the default of NUVO_UPDATE_PUBKEY in
// cmake/settings.cmake. A new pair means a new default there.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size, bool upper) {
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  if (upper) {
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return hex;
}

std::string to_base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_update_key <output folder>\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  const std::filesystem::path out = argv[1];

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<unsigned char, 8> key_id{};
  crypto_sign_keypair(pk.data(), sk.data());
  randombytes_buf(key_id.data(), key_id.size());

  // minisign's public key: the algorithm "Ed", the key id, the Ed25519 public key.
  std::array<unsigned char, 42> minisign_pk{};
  minisign_pk[0] = 'E';
  minisign_pk[1] = 'd';
  std::copy(key_id.begin(), key_id.end(), minisign_pk.begin() + 2);
  std::copy(pk.begin(), pk.end(), minisign_pk.begin() + 10);

  // minisign prints the key id as a little-endian 64-bit number, so the bytes come reversed.
  std::array<unsigned char, 8> printed_id{};
  std::copy(key_id.rbegin(), key_id.rend(), printed_id.begin());
  const std::string file_text = "untrusted comment: minisign public key: " +
                                to_hex(printed_id.data(), printed_id.size(), true) + "\n" +
                                to_base64(minisign_pk.data(), minisign_pk.size()) + "\n";

  std::ofstream(out / "update.pub", std::ios::binary) << file_text;
  std::ofstream(out / "update.key.json", std::ios::binary)
      << "{\n"
      << "  \"comment\": \"test key: only the local stand-in server signs with it\",\n"
      << "  \"key_id\": \"" << to_hex(key_id.data(), key_id.size(), false) << "\",\n"
      << "  \"public_key\": \"" << to_hex(pk.data(), pk.size(), false) << "\",\n"
      << "  \"secret_key\": \"" << to_hex(sk.data(), sk.size(), false) << "\"\n"
      << "}\n";

  std::cout << to_base64(reinterpret_cast<const unsigned char*>(file_text.data()), file_text.size())
            << "\n";
  return 0;
}
