/*
 * Reads the update feed's release manifest from parsed JSON into a ReleaseManifest and picks the
 * package for a platform. read_release_manifest checks members in a fixed order: version (or
 * name), notes, pub_date, then either platforms or the top-level url and signature. It answers the
 * first problem as text. The helpers build on each other: member treats null as absent,
 * text_member adds a type check, and location_member adds a check with libcurl's URL parser.
 * rfc3339_error checks pub_date by hand. package_for then reads whichever of the two forms the
 * manifest holds.
 */
#include "commands/updater/manifest.hpp"

#include <curl/curl.h>

#include "utils/json_text.hpp"

namespace nuvo::updater {

namespace {

using nlohmann::json;

// How a JSON value is named in a type error.
std::string describe(const json& value) {
  return describe_json(value, {.array = "an array", .object = "an object", .other = "a value"});
}

// For example, `platforms` given as an array gives "invalid type for `platforms`: an array,
// expected an object".
std::string wrong_type(std::string_view field, const json& value, std::string_view expected) {
  return "invalid type for `" + std::string(field) + "`: " + describe(value) + ", expected " +
         std::string(expected);
}

// The member `key` of `object`, none when it is absent or null.
const json* member(const json& object, std::string_view key) {
  // Callers pass only objects: read_release_manifest checks the top level first, and the platforms
  // loop checks each entry before reading it.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// An optional text member: none when absent, the text, or a type error.
std::expected<std::optional<std::string>, std::string> text_member(const json& object,
                                                                   std::string_view key,
                                                                   std::string_view field) {
  // `key` is the member read and `field` only the name used in the error, as in
  // "platforms.linux-x86_64.signature".
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return std::unexpected(wrong_type(field, *value, "a string"));
  return value->get<std::string>();
}

// Why `text` is not an absolute URL, in the URL parser's words.
std::optional<std::string> url_error(const std::string& text) {
  // Checked before c_str(), which would end the text at the NUL and let the parser judge only the
  // part before it.
  if (text.find('\0') != std::string::npos) return "the URL contains a NUL character";
  CURLU* url = curl_url();
  if (url == nullptr) return "out of memory";
  const CURLUcode code =
      curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  curl_url_cleanup(url);
  if (code != CURLUE_OK) return std::string(curl_url_strerror(code));
  return std::nullopt;
}

// A required URL member of a platform entry or of the manifest.
std::expected<std::string, std::string> location_member(const json& object, std::string_view field,
                                                        std::string_view where) {
  auto text = text_member(object, "url", field);
  if (!text) return std::unexpected(text.error());
  // `where` is " in `platforms.<key>`" for an entry and empty at the top level. There,
  // read_release_manifest has already answered kUrlNotSet for a missing url.
  if (!*text) return std::unexpected("missing field `url`" + std::string(where));
  if (auto error = url_error(**text))
    return std::unexpected("invalid value for `" + std::string(field) + "`: " + *error);
  return **text;
}

// Exactly `count` ASCII digits at `at`; `value` may be partly written when false is returned. With
// at most four digits there is no overflow.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12; rfc3339_error tests that before calling, through the short-circuiting
  // ||.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Syntax comes before range: the whole text must parse before month, day and time limits are
// checked. So "2026-13-01T00:00:00Z" parses and then gives "input is out of range".
std::optional<std::string> rfc3339_error(std::string_view text) {
  // date-time = full-date "T" full-time; full-time = HH:MM:SS [.fraction] ("Z" / +HH:MM / -HH:MM)
  const std::string invalid = "input contains invalid characters";
  const std::string range = "input is out of range";
  const std::string short_input = "premature end of input";
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const auto field = [&](std::size_t at, std::size_t count,
                         int& value) -> std::optional<std::string> {
    // A field cut off by the end gives "invalid" if any character that is there is not a digit,
    // else "premature end". So "20a" is invalid and "202" is premature.
    if (at + count > text.size()) {
      for (std::size_t i = at; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return invalid;
      return short_input;
    }
    if (!digits(text, at, count, value)) return invalid;
    return std::nullopt;
  };
  const auto separator = [&](std::size_t at,
                             std::string_view allowed) -> std::optional<std::string> {
    if (at >= text.size()) return short_input;
    if (allowed.find(text[at]) == std::string_view::npos) return invalid;
    return std::nullopt;
  };
  // The fixed-width part: digits and the separators between them.
  struct Piece {
    std::size_t at;
    std::size_t count;         // digits; 0 for a separator
    std::string_view allowed;  // for a separator
    int* value;
  };
  // Fixed positions 0 to 18; the date and time may be split by "T", "t" or a space. Pieces are
  // checked left to right and the first error wins.
  const Piece pieces[] = {{0, 4, {}, &year},     {4, 0, "-", nullptr},  {5, 2, {}, &month},
                          {7, 0, "-", nullptr},  {8, 2, {}, &day},      {10, 0, "Tt ", nullptr},
                          {11, 2, {}, &hour},    {13, 0, ":", nullptr}, {14, 2, {}, &minute},
                          {16, 0, ":", nullptr}, {17, 2, {}, &second}};
  for (const Piece& piece : pieces) {
    auto error = piece.value != nullptr ? field(piece.at, piece.count, *piece.value)
                                        : separator(piece.at, piece.allowed);
    if (error) return error;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // "...:00.Z" is invalid, while "...:00." ends too early.
    if (at == first) return at < text.size() ? invalid : short_input;
  }
  if (at >= text.size()) return short_input;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int offset_hour = 0, offset_minute = 0;
    if (auto error = field(at + 1, 2, offset_hour)) return error;
    if (auto error = separator(at + 3, ":")) return error;
    if (auto error = field(at + 4, 2, offset_minute)) return error;
    // The offset is range-checked at once, so a bad offset is reported before any trailing input.
    if (offset_hour > 23 || offset_minute > 59) return range;
    at += 6;
  } else {
    return invalid;
  }
  if (at != text.size()) return std::string("trailing input");
  // A leap second (60) is a valid time of day.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return range;
  }
  return std::nullopt;
}

std::expected<ReleaseManifest, std::string> read_release_manifest(const json& json_value) {
  if (!json_value.is_object())
    return std::unexpected("invalid type: " + describe(json_value) +
                           ", expected a release manifest");
  ReleaseManifest manifest;

  // `name` stands in for a `version` that is not there.
  const char* version_key = member(json_value, "version") != nullptr ? "version" : "name";
  auto version_text = text_member(json_value, version_key, version_key);
  if (!version_text) return std::unexpected(version_text.error());
  if (!*version_text) return std::unexpected(std::string("missing field `version`"));
  std::string_view version = **version_text;
  while (version.starts_with('v')) version.remove_prefix(1);
  auto parsed = parse_semver(version);
  if (!parsed) {
    return std::unexpected(
        "invalid value for `" + std::string(version_key) +
        "`: " + json(**version_text).dump(-1, ' ', false, json::error_handler_t::replace) +
        " is not a semantic version");
  }
  manifest.version = *std::move(parsed);

  auto notes = text_member(json_value, "notes", "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = *std::move(notes);

  auto pub_date = text_member(json_value, "pub_date", "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date) {
    if (auto error = rfc3339_error(**pub_date))
      return std::unexpected(std::string(kPubDatePrefix) + *error);
    // Kept as written once it passes; it is not converted to any time value.
    manifest.pub_date = *std::move(*pub_date);
  }

  // A null `platforms` counts as absent. An empty object is accepted and leaves an empty map, in
  // which package_for finds no key.
  if (const json* platforms = member(json_value, "platforms")) {
    if (!platforms->is_object())
      return std::unexpected(wrong_type("platforms", *platforms, "an object"));
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, entry] : platforms->items()) {
      const std::string field = "platforms." + key;
      const std::string where = " in `" + field + "`";
      if (!entry.is_object()) return std::unexpected(wrong_type(field, entry, "an object"));
      auto url = location_member(entry, field + ".url", where);
      if (!url) return std::unexpected(url.error());
      auto signature = text_member(entry, "signature", field + ".signature");
      if (!signature) return std::unexpected(signature.error());
      if (!*signature) return std::unexpected("missing field `signature`" + where);
      entries.emplace(key, PlatformEntry{*std::move(url), **std::move(signature)});
    }
    manifest.platforms = std::move(entries);
    // Returns here, so the top-level url and signature are never read in this form.
    return manifest;
  }

  // Checked before location_member, so a missing or null url gives kUrlNotSet rather than "missing
  // field `url`".
  if (member(json_value, "url") == nullptr) return std::unexpected(std::string(kUrlNotSet));
  auto url = location_member(json_value, "url", "");
  if (!url) return std::unexpected(url.error());
  auto signature = text_member(json_value, "signature", "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return std::unexpected(std::string(kSignatureNotSet));
  manifest.url = *std::move(url);
  manifest.signature = **std::move(signature);
  return manifest;
}

std::string platform_not_found_text(std::string_view platform_key) {
  return "the platform `" + std::string(platform_key) +
         "` was not found on the response `platforms` object";
}

std::expected<PackageLocation, std::string> package_for(const ReleaseManifest& manifest,
                                                        std::string_view platform_key) {
  // Without `platforms`, the key is not used and the top-level url and signature answer.
  if (!manifest.platforms) return PackageLocation{manifest.url, manifest.signature};
  // The key is compared exactly, case included.
  const auto it = manifest.platforms->find(std::string(platform_key));
  if (it == manifest.platforms->end())
    return std::unexpected(platform_not_found_text(platform_key));
  return PackageLocation{it->second.url, it->second.signature};
}

}  // namespace nuvo::updater
