// The checks that keep the token and the client id sendable, fed any bytes. What passes must go
// into a header line as it stands: nothing in it may end the line or the header early, a token is
// never empty, and a client id is UTF-8 and fits its length bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "utils/header_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool token = nuvo::is_sendable_token(text);
  const bool client_id = nuvo::is_sendable_client_id(text);
  NUVO_FUZZ_CHECK(nuvo::is_header_value(text) || (!token && !client_id));
  if (!token && !client_id) return 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    NUVO_FUZZ_CHECK(byte != '\0' && byte != '\r' && byte != '\n' && byte != 0x7F);
    NUVO_FUZZ_CHECK(byte >= 0x20 || byte == '\t');
  }
  if (token) NUVO_FUZZ_CHECK(!text.empty());
  if (client_id) NUVO_FUZZ_CHECK(nuvo::fuzz::is_utf8(text));
  if (client_id) NUVO_FUZZ_CHECK(text.size() <= nuvo::kMaxClientIdBytes);
  // The two differ only in emptiness, UTF-8 and length.
  if (token && nuvo::fuzz::is_utf8(text) && text.size() <= nuvo::kMaxClientIdBytes)
    NUVO_FUZZ_CHECK(client_id);
  if (client_id && !text.empty()) NUVO_FUZZ_CHECK(token);
  return 0;
}
