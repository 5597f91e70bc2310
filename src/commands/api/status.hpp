// How an HTTP status is shown in the program's error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvo::api {

// The reason phrase HTTP registers for `code` ("Not Found" for 404); none for a code without one.
[[nodiscard]] std::optional<std::string_view> reason_phrase(long code);

// The code, a blank and its reason phrase ("404 Not Found"), or "<unknown status code>" in place
// of the phrase ("599 <unknown status code>").
[[nodiscard]] std::string status_text(long code);

// 200 to 299.
[[nodiscard]] constexpr bool is_success(long code) { return code >= 200 && code <= 299; }

}  // namespace nuvo::api
