/*
 * Checks an update package against a minisign public key and signature, both given as Base64
 * settings that hold the text of the minisign files. verify_package runs the steps in order:
 * decode_base64 turns each setting into file text, parse_public_key and parse_signature split that
 * text into lines and decode the Base64 key and signature lines into fixed-size fields, and verify
 * runs the libsodium Ed25519 checks. Every step returns std::expected, and the first failure's
 * text is passed up unchanged.
 */
#include "commands/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>

#include "utils/fs.hpp"

namespace nuvo::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm bytes, an 8-byte key id, then the 32-byte Ed25519 key; parse_public_key copies
// from offsets 2 and 10 to match this layout.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
// Same layout as the key line, with a 64-byte Ed25519 signature after the key id.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The value of a Base64 character, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The character is printed as its byte value, so a control or non-ASCII byte still gives readable
// text, e.g. '$' at index 3 gives "Invalid symbol 36, offset 3.".
std::string symbol_text(std::string_view what, char c, std::size_t offset) {
  return std::string(what) + " " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

// The lines of a minisign file; a line may end in CR LF, and the last one needs no line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // A trailing line feed yields no empty last line, because the loop stops once the text is empty;
  // "a\n\nb" gives "a", "", "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// One Base64 line of a minisign file holding exactly `size` bytes.
std::expected<std::vector<std::uint8_t>, std::string> minisign_line(std::string_view line,
                                                                    std::size_t size) {
  // Any decoding failure, including a wrong decoded length, is reported as kInvalidMinisign rather
  // than the Base64 text, since the line is inside a file that has already been decoded.
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != size) return std::unexpected(std::string(kInvalidMinisign));
  return bytes;
}

// After the lines a file needs, only blank lines may follow.
bool only_blank_after(const std::vector<std::string_view>& lines, std::size_t used) {
  // The min keeps the iterator in range when there are fewer lines than `used`; callers check the
  // line count first anyway.
  return std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(used, lines.size())),
                     lines.end(), [](std::string_view line) { return line.empty(); });
}

}  // namespace

std::string signature_not_text(std::string_view signature) {
  return "The signature " + std::string(signature) +
         " could not be read as text: it must be valid Base64 that holds the contents of the "
         "signature file made when the update package was built.";
}

// Validation happens before libsodium decodes, so each refusal can name its own cause. For example
// "QQ==" passes: padding starts at index 2, 2 of 4, data_length becomes 2, and 'Q' (16) has no
// bits in mask 0x0F, so one byte 0x41 comes out. "QR==" fails because 'R' (17) leaves bit 0 set.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::size_t data_length = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (base64_value(c) >= 0) continue;
    if (c != '=') return std::unexpected(symbol_text("Invalid symbol", c, i));
    // Padding: only "=" from here on, filling the last group of four.
    for (std::size_t j = i; j < text.size(); ++j) {
      if (text[j] == '=') continue;
      if (base64_value(text[j]) < 0)
        return std::unexpected(symbol_text("Invalid symbol", text[j], j));
      return std::unexpected(std::string(kInvalidPadding));
    }
    // i % 4 < 2 refuses one or no data characters in the last group ("Q===", "===="); the padding
    // must bring the group to exactly four.
    const std::size_t padding = text.size() - i;
    if (text.size() % 4 != 0 || i % 4 < 2 || padding != 4 - i % 4)
      return std::unexpected(std::string(kInvalidPadding));
    data_length = i;
    break;
  }
  // Without padding the length must be a multiple of 4: a remainder of 1 can never hold a byte,
  // and 2 or 3 means the required "=" is missing.
  if (data_length == text.size()) {
    if (text.size() % 4 == 1) return std::unexpected(std::string("Invalid input length"));
    if (text.size() % 4 != 0) return std::unexpected(std::string(kInvalidPadding));
  }
  // The bits of the last character that fall outside the last byte must be zero, or two texts
  // would decode to one value.
  if (data_length % 4 != 0) {
    const char last = text[data_length - 1];
    const int unused_mask = data_length % 4 == 2 ? 0x0F : 0x03;
    if ((base64_value(last) & unused_mask) != 0)
      return std::unexpected(symbol_text("Invalid last symbol", last, data_length - 1));
  }

  // Three bytes per full group plus one spare group, an upper bound for libsodium's output; the
  // vector is then cut to the length it reports.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("Invalid input"));
  }
  bytes.resize(length);
  return bytes;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  // Exactly two meaningful lines are required: the untrusted comment, whose text is not used, and
  // the key line; anything but blank lines after them makes the file invalid.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix) || !only_blank_after(lines, 2))
    return std::unexpected(std::string(kInvalidMinisign));
  auto bytes = minisign_line(lines[1], kPublicKeyBytes);
  if (!bytes) return std::unexpected(bytes.error());
  // Ed25519 is the only key kind there is.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(std::string(kInvalidMinisign));
  // The key id is kept so that verify can refuse a signature made with another key before any
  // cryptographic check.
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix) || !only_blank_after(lines, 4)) {
    return std::unexpected(std::string(kInvalidMinisign));
  }
  auto bytes = minisign_line(lines[1], kSignatureBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto global = minisign_line(lines[3], 64);
  if (!global) return std::unexpected(global.error());

  Signature signature;
  // "ED" means the package was hashed before signing and "Ed" means it was signed as it is; any
  // other pair is kUnexpectedAlgorithm, not kInvalidMinisign.
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    signature.algorithm = SignatureAlgorithm::prehashed;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    signature.algorithm = SignatureAlgorithm::legacy;
  } else {
    return std::unexpected(std::string(kUnexpectedAlgorithm));
  }
  std::copy_n(bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, signature.signature.size(), signature.signature.begin());
  // The prefix is stripped here, and verify appends exactly this text to the signature bytes, so
  // any change to what is kept must match what was signed.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), signature.global_signature.size(),
              signature.global_signature.begin());
  return signature;
}

std::expected<void, std::string> verify(std::span<const std::uint8_t> message, const PublicKey& key,
                                        const Signature& signature) {
  // libsodium must be initialised before its functions are used; a repeated call is harmless.
  if (sodium_init() < 0) return std::unexpected(std::string(kVerificationFailed));
  if (signature.key_id != key.key_id) return std::unexpected(std::string(kDifferentKey));

  const auto failed = [] { return std::unexpected(std::string(kVerificationFailed)); };
  if (signature.algorithm == SignatureAlgorithm::prehashed) {
    // crypto_generichash is BLAKE2b, and here it is unkeyed with the largest digest (64 bytes);
    // the Ed25519 signature covers this digest, not the package.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                    key.key.data()) != 0) {
      return failed();
    }
  } else if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                         key.key.data()) != 0) {
    return failed();
  }

  // The trusted comment is only trusted through the global signature, which covers it together
  // with the signature.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  // The covered message is the 64 signature bytes followed by the trusted comment, with no
  // separator.
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0) {
    return failed();
  }
  return {};
}

std::expected<void, std::string> verify_package(std::span<const std::uint8_t> package,
                                                std::string_view pubkey_base64,
                                                std::string_view signature_base64) {
  // The key setting is Base64 of the whole public-key file, so it is decoded first and then has to
  // be valid UTF-8 before it is viewed as text.
  auto key_file = decode_base64(pubkey_base64);
  if (!key_file) return std::unexpected(key_file.error());
  if (!is_valid_utf8(*key_file)) return std::unexpected(std::string(kInvalidMinisign));
  auto key = parse_public_key(
      std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
  if (!key) return std::unexpected(key.error());

  auto signature_file = decode_base64(signature_base64);
  if (!signature_file) return std::unexpected(signature_file.error());
  // Unlike the key, a signature that is not text reports the original setting with advice on what
  // it must hold.
  if (!is_valid_utf8(*signature_file)) return std::unexpected(signature_not_text(signature_base64));
  auto signature = parse_signature(std::string_view(
      reinterpret_cast<const char*>(signature_file->data()), signature_file->size()));
  if (!signature) return std::unexpected(signature.error());

  return verify(package, *key, *signature);
}

}  // namespace nuvo::updater
