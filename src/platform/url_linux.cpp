#include "platform/url.hpp"

#include <glib.h>

namespace nuvo::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoded bytes that are not UTF-8 are replaced, as form decoding does. GLib takes a NUL for
// invalid and would replace it too, so each run between NULs is mended on its own and the NULs
// are kept.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t start = 0;;) {
    const std::size_t nul = bytes.find('\0', start);
    const std::string_view run =
        bytes.substr(start, nul == std::string_view::npos ? nul : nul - start);
    if (g_utf8_validate(run.data(), static_cast<gssize>(run.size()), nullptr)) {
      out += run;
    } else {
      gchar* valid = g_utf8_make_valid(run.data(), static_cast<gssize>(run.size()));
      out += valid;
      g_free(valid);
    }
    if (nul == std::string_view::npos) return out;
    out += '\0';
    start = nul + 1;
  }
}

std::string percent_decode_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return valid_utf8(out);
}

// The text as the relaxed parsing reads it: tabs and line breaks dropped wherever they stand,
// blanks at either end trimmed.
std::string relaxed_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  const auto blank = [](char c) { return g_ascii_isspace(c) != 0; };
  while (!out.empty() && blank(out.back())) out.pop_back();
  std::size_t start = 0;
  while (start < out.size() && blank(out[start])) ++start;
  return out.substr(start);
}

// The host as the text spells it: GLib decodes percent escapes in a host whatever the flags,
// and "nuvo://%61uth" must not count as "auth". A bracketed address loses its brackets, as GLib
// gives it. None when the text has no "//" authority where GLib found a host.
std::optional<std::string> written_host(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return std::nullopt;
  std::string_view authority = text.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(authority.substr(1, close - 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  std::string owned(text);
  GUri* uri = g_uri_parse(
      owned.c_str(),
      static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS),
      nullptr);
  if (!uri) return std::nullopt;
  Url url;
  if (const char* s = g_uri_get_scheme(uri)) {
    gchar* lower = g_ascii_strdown(s, -1);
    url.scheme = lower;
    g_free(lower);
  }
  // Never GLib's decoded host: where the written one cannot be found, the URL has none.
  if (g_uri_get_host(uri) != nullptr) url.host = written_host(relaxed_text(text));
  if (int p = g_uri_get_port(uri); p >= 0) url.port = p;
  if (const char* p = g_uri_get_path(uri)) url.path = p;
  if (const char* q = g_uri_get_query(uri)) url.query = q;
  g_uri_unref(uri);
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      std::string_view name = part.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : part.substr(eq + 1);
      pairs.emplace_back(percent_decode_form(name), percent_decode_form(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace nuvo::platform
