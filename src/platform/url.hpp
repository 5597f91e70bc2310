// URL parsing: the parts of an absolute URL and form-urlencoded query pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvo::platform {

struct Url {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // as written (escapes kept, never decoded)
  std::optional<int> port;
  std::string path;                  // still percent-encoded
  std::optional<std::string> query;  // still percent-encoded, without "?"
};

// Parses an absolute URL; none when the text is not one.
[[nodiscard]] std::optional<Url> parse_url(std::string_view text);

// The pairs of an application/x-www-form-urlencoded text, in order: "+" is a blank, percent
// escapes are decoded, a malformed escape stays as written, bytes that do not form UTF-8 become
// U+FFFD.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(
    std::string_view query);

}  // namespace nuvo::platform
