// A guard for JSON text from outside: nesting deep enough to exhaust the stack of the
// recursive code that reads, converts and prints values is refused before parsing.
#pragma once

#include <cstddef>
#include <string_view>

namespace nuvo {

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

}  // namespace nuvo
