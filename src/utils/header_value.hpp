// What the credentials must be to go out in a request header as they are: the token after
// "Bearer ", the client id as "X-Client-Id". A text that fails is never kept (the token) or
// counts as unreadable (the client id), so one bad file or link cannot break every request.
#pragma once

#include <cstddef>
#include <string_view>

namespace nuvo {

// A longer client id is refused by common servers, whose limit for one header line is 8 KiB; it
// goes out twice in some requests. The id the program makes has 36 characters.
inline constexpr std::size_t kMaxClientIdBytes = 4000;

// Why set_access_token refused a token that no request header could carry.
inline constexpr std::string_view kUnsendableToken =
    "the token is empty or holds control characters, so no request could send it";

// Whether HTTP lets `value` stand in a header as written: visible characters, blanks, tabs and
// bytes from 0x80 up; no NUL, CR, LF or other control character.
[[nodiscard]] bool is_header_value(std::string_view value);

// A token that can be sent: not empty, and a header value.
[[nodiscard]] bool is_sendable_token(std::string_view token);

// A client id that can be sent: UTF-8, a header value, at most kMaxClientIdBytes (empty is sent
// as an empty header).
[[nodiscard]] bool is_sendable_client_id(std::string_view id);

}  // namespace nuvo
