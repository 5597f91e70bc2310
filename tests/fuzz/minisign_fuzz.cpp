// The minisign readers, fed any text: the strict Base64 decoder, the public-key and the signature
// file readers, and the whole check of a package against a key and a signature setting cut from
// the input. Besides not crashing, what the decoder takes is canonical (it encodes back to the
// same text), what the readers take has the form the files have, and no made-up input verifies.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/updater/minisign.hpp"
#include "fuzz_check.hpp"

// Stand-in for the one helper of fs.cpp that the check uses.
namespace nuvo {
bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  return fuzz::is_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}
}  // namespace nuvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvo::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto decoded = decode_base64(text)) {
    std::string encoded(sodium_base64_ENCODED_LEN(decoded->size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), decoded->data(), decoded->size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back();
    NUVO_FUZZ_CHECK(encoded == text);
  } else {
    NUVO_FUZZ_CHECK(!decoded.error().empty());
  }

  if (auto key = parse_public_key(text)) {
    NUVO_FUZZ_CHECK(text.starts_with("untrusted comment: "));
  } else {
    NUVO_FUZZ_CHECK(key.error() == kInvalidMinisign);
  }
  auto signature = parse_signature(text);
  if (signature) {
    NUVO_FUZZ_CHECK(text.starts_with("untrusted comment: "));
    // A key of all zeros is no key: nothing verifies under it.
    PublicKey key;
    key.key_id = signature->key_id;
    const std::uint8_t message[] = {'x'};
    NUVO_FUZZ_CHECK(!verify(message, key, *signature));
  } else {
    NUVO_FUZZ_CHECK(signature.error() == kInvalidMinisign ||
                    signature.error() == kUnexpectedAlgorithm);
  }

  // The input split at its first NUL into a key setting and a signature setting.
  const std::size_t cut = text.find('\0');
  if (cut != std::string_view::npos) {
    const std::vector<std::uint8_t> package = {1, 2, 3};
    auto verified = verify_package(package, text.substr(0, cut), text.substr(cut + 1));
    NUVO_FUZZ_CHECK(!verified && !verified.error().empty());
  }
  return 0;
}
