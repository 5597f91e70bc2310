// The release manifest that the update feed answers, read from its JSON.
//
//   {"version": "0.2.5", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64>"}}}
//
// `name` may stand in for `version`, and leading "v" characters of the version are ignored.
// Without `platforms`, the top-level `url` and `signature` are required instead; with it, they
// are not read. Members not named here are ignored; a member given as null counts as absent.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_config.hpp"

namespace nuvo::updater {

inline constexpr std::string_view kUrlNotSet =
    "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet =
    "the `signature` field was not set on the updater response";
inline constexpr std::string_view kPubDatePrefix = "invalid value for `pub_date`: ";

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as written; it has been checked to be RFC 3339
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  // Set only when `platforms` is absent.
  std::string url;
  std::string signature;
};

// The manifest, or why the JSON is not one: kUrlNotSet, kSignatureNotSet, kPubDatePrefix and the
// reason, or the texts for a missing member ("missing field `version`"), a member of the wrong
// type or a version or URL that does not parse.
[[nodiscard]] std::expected<ReleaseManifest, std::string> read_release_manifest(
    const nlohmann::json& json);

// Why `text` is not an RFC 3339 date-time ("2026-12-01T10:00:00.5+01:00"); none when it is one.
[[nodiscard]] std::optional<std::string> rfc3339_error(std::string_view text);

struct PackageLocation {
  std::string url;
  std::string signature;
};

// "the platform `" + key + "` was not found on the response `platforms` object".
[[nodiscard]] std::string platform_not_found_text(std::string_view platform_key);

// The package for `platform_key`: the entry under it when the manifest has `platforms`, else the
// top-level location.
[[nodiscard]] std::expected<PackageLocation, std::string> package_for(
    const ReleaseManifest& manifest, std::string_view platform_key);

}  // namespace nuvo::updater
