// The reading of a deep link, fed any text: the URL, the pairs of its query and what the link asks
// for. Besides not crashing, the query pairs must be the percent-decoded parts exactly, with
// U+FFFD only where the decoded bytes are not UTF-8, the host must stand in the text as written,
// and a link must answer the first value of its key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "lib/deep_link.hpp"
#include "platform/url.hpp"

namespace {

std::optional<std::string> stored_token;

}  // namespace

// Stand-ins for what deep_link.cpp references outside the reader: the sign-in link's token goes
// to a variable instead of the keyring, and the window calls are never reached.
namespace nuvo {
std::expected<void, std::string> set_access_token(std::string_view token) {
  stored_token = std::string(token);
  return {};
}
namespace shell {
bool App::show_window(std::string_view) { std::abort(); }
bool App::focus_window(std::string_view) { std::abort(); }
}  // namespace shell
}  // namespace nuvo

namespace {

using nuvo::fuzz::is_utf8;

// The bytes that a form-urlencoded part stands for: "+" is a blank, "%XY" the byte XY.
std::string form_bytes(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
               hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void check_decoded(std::string_view part, const std::string& decoded) {
  const std::string bytes = form_bytes(part);
  NUVO_FUZZ_CHECK(is_utf8(decoded));
  // Text that is UTF-8 already comes back byte for byte, NUL included.
  if (is_utf8(bytes)) NUVO_FUZZ_CHECK(decoded == bytes);
}

void check_form(std::string_view query) {
  const auto pairs = nuvo::platform::parse_form_urlencoded(query);
  std::size_t index = 0;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    NUVO_FUZZ_CHECK(index < pairs.size());
    const std::size_t eq = part.find('=');
    check_decoded(part.substr(0, eq), pairs[index].first);
    check_decoded(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1),
                  pairs[index].second);
    ++index;
  }
  NUVO_FUZZ_CHECK(index == pairs.size());
}

std::optional<std::string> first_value(const nuvo::platform::Url& url, std::string_view key) {
  if (!url.query) return std::nullopt;
  for (const auto& [name, value] : nuvo::platform::parse_form_urlencoded(*url.query))
    if (name == key) return value;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_form(text);

  const auto url = nuvo::platform::parse_url(text);
  if (!url) return 0;
  for (char c : url->scheme) NUVO_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  // A host is kept as written (a bracketed address loses its brackets, tabs and line breaks
  // are dropped as the relaxed parsing drops them), never decoded.
  if (url->host) {
    std::string read;
    for (const char c : text)
      if (c != '\t' && c != '\n' && c != '\r') read += c;
    NUVO_FUZZ_CHECK(read.find(*url->host) != std::string::npos);
  }
  if (url->query) check_form(*url->query);

  stored_token.reset();
  const auto action = nuvo::handle_deep_link(*url);
  const bool ours = url->scheme == "nuvo" && url->host;
  if (!action) {
    NUVO_FUZZ_CHECK(!stored_token);
    return 0;
  }
  NUVO_FUZZ_CHECK(ours);
  switch (action->kind) {
    case nuvo::DeepLinkAction::Kind::auth:
      NUVO_FUZZ_CHECK(*url->host == "auth");
      NUVO_FUZZ_CHECK(stored_token == action->value);
      NUVO_FUZZ_CHECK(first_value(*url, "token") == action->value);
      break;
    case nuvo::DeepLinkAction::Kind::connect:
      NUVO_FUZZ_CHECK(*url->host == "connect");
      NUVO_FUZZ_CHECK(!stored_token);
      NUVO_FUZZ_CHECK(first_value(*url, "pluginId") == action->value);
      break;
  }
  return 0;
}
