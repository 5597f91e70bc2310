// The compiled-in application configuration and the context the shell starts with.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_table.hpp"
#include "built_in_constant.hpp"
#include "permissions.hpp"

namespace nuvo {

struct WindowConfig {
  std::string label;
  std::string url;  // a local page path, served from the asset table
  std::string title;
  double width = 800;
  double height = 600;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool shadow = true;
  bool create = true;  // made by the shell when its loop is ready
  // What the web view shows before the page paints ("#rrggbb"); none: the web view's own white.
  std::optional<std::string> background_color;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: no content security policy
  bool isolation = false;          // the page talks to the native side directly
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string authors;
  std::vector<WindowConfig> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  SecurityConfig security;
  nlohmann::json facility_settings;  // PluginSettings: facility name -> its settings object
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers, dot-joined; empty when none
  std::string build;  // build metadata, dot-joined; empty when none
  [[nodiscard]] std::string to_string() const;
  friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; none when the text is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

// Semantic-version order, which the defaulted <=> (member by member, texts as bytes) is not:
// numbers as numbers, a pre-release below its release, pre-release identifiers field by field
// (numeric below alphanumeric, numeric ones by value), and the build metadata last, compared the
// same way.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// The version text of a built-in constant; the error names `where` when it does not parse.
std::expected<SemVer, BuiltInConstantError> built_in_version(
    std::string_view text, std::source_location where = std::source_location::current());

struct AppPackage {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowIcon {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> rgba;  // straight alpha, rows from the top
};

struct AppContext {
  AppConfig config;
  AppPackage package;
  // The permission authority: the facilities' own definitions and what the capability resolves
  // to against them. The shell checks every facility call against `permissions`.
  FacilityDefinitions facility_definitions;
  PermissionSet permissions;
  const AssetTable* assets = nullptr;
  WindowIcon default_window_icon;
};

AppConfig app_config();
std::expected<AppContext, BuiltInConstantError> build_app_context();

// The 32 x 32 RGBA picture shared by every window (4,096 bytes).
std::span<const std::uint8_t> default_window_icon_rgba();

}  // namespace nuvo
