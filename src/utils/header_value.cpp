/*
 * Runs one byte scan over the value; the token check adds "not empty", and the client-id check
 * adds a length cap and UTF-8 validity on top of it.
 */
#include "utils/header_value.hpp"

#include <algorithm>

#include "utils/fs.hpp"

namespace nuvo {

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 text survives the scan; only C0 controls other than tab,
    // and DEL, fail.
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

bool is_sendable_token(std::string_view token) { return !token.empty() && is_header_value(token); }

bool is_sendable_client_id(std::string_view id) {
  return id.size() <= kMaxClientIdBytes && is_header_value(id) && is_valid_utf8(as_bytes(id));
}

}  // namespace nuvo
