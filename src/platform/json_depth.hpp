// A guard for JSON text from outside, in front of the JSON reader: nesting deep enough to exhaust
// the stack of the recursive code that reads, converts and prints values is refused before
// parsing. Plain C++ with no system call in it; it lives here, at the bottom, because the shell
// (the page's call arguments) and the commands (the servers' replies) both read outside JSON.
#pragma once

#include <cstddef>
#include <string_view>

namespace nuvo::platform {

// Deeper than any document the program or its servers exchange.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether arrays and objects in `text` nest at most `limit` levels deep (strings are skipped, so
// brackets inside them do not count). Malformed text is left to the parser.
[[nodiscard]] inline bool json_depth_within(std::string_view text,
                                            std::size_t limit = kMaxJsonDepth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace nuvo::platform
