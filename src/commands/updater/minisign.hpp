// Checking an update package against its minisign signature, with libsodium.
//
//   auto ok = verify_package(package, settings_pubkey_base64, release_signature_base64);
//
// Both texts are the standard Base64 of a minisign file: the public key (an untrusted comment
// line and the key line) and the signature (an untrusted comment line, the signature line, a
// trusted comment line and the global signature line). The prehashed algorithm ("ED": the
// signature covers the BLAKE2b-512 of the package) and the legacy one ("Ed": the package itself)
// are both verified, and so is the global signature over the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvo::updater {

inline constexpr std::string_view kInvalidPadding = "Invalid padding";
inline constexpr std::string_view kInvalidMinisign = "Invalid encoding in minisign data";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";

// "The signature " + the signature setting + the advice on what it must hold.
[[nodiscard]] std::string signature_not_text(std::string_view signature);

// Standard Base64 with its padding, strictly: any other character, misplaced or missing padding
// and leftover bits in the last character are refused with a text that says which
// ("Invalid padding", "Invalid symbol 36, offset 3.", ...).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(
    std::string_view text);

enum class SignatureAlgorithm { legacy, prehashed };

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a minisign public-key file. kInvalidMinisign when it is not one.
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

// The text of a minisign signature file. kInvalidMinisign when it is not one,
// kUnexpectedAlgorithm when its algorithm is neither of the two.
[[nodiscard]] std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// kDifferentKey or kVerificationFailed, or nothing when both signatures hold.
[[nodiscard]] std::expected<void, std::string> verify(std::span<const std::uint8_t> message,
                                                      const PublicKey& key,
                                                      const Signature& signature);

// The whole check, from the two Base64 settings: decode and read the key, decode and read the
// signature, verify. The first failure's text.
[[nodiscard]] std::expected<void, std::string> verify_package(std::span<const std::uint8_t> package,
                                                              std::string_view pubkey_base64,
                                                              std::string_view signature_base64);

}  // namespace nuvo::updater
