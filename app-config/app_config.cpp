#include "app_config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "build_settings.hpp"
#include "version.hpp"

namespace nuvo {

namespace {

constexpr std::string_view kIdentifier = "com.vantoro.nuvo.manager";
constexpr std::string_view kProductName = "Nuvo.Manager";
constexpr std::string_view kDescription = "Nuvo Manager";
constexpr std::string_view kPackageName = "Nuvo-Manager";

// The updater fills the placeholders in: target, architecture and this program's version.
constexpr std::string_view kUpdatePath =
    "/nuvo/hub/manager/{{target}}/{{arch}}/{{current_version}}";

WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Nuvo Manager";  // the taskbar's text; the page draws its own title bar
  window.width = 1200;
  window.height = 800;
  window.center = true;
  window.resizable = false;
  window.decorations = false;
  // The page's own background, so that the window never flashes white before the page paints.
  window.background_color = "#1f2937";
  return window;
}

nlohmann::json plugin_settings() {
  nlohmann::json updater = {
      {"active", true},
      {"endpoints",
       nlohmann::json::array({std::string(settings::api_base) + std::string(kUpdatePath)})},
      {"pubkey", std::string(settings::update_pubkey)},
      {"windows", {{"installMode", "passive"}}},
  };
  nlohmann::json deep_link = {{"desktop", {{"schemes", nlohmann::json::array({"nuvo"})}}}};
  return {{"updater", std::move(updater)}, {"deep-link", std::move(deep_link)}};
}

// "0" or digits without a leading zero, fitting 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Dot-separated, non-empty identifiers of ASCII letters, digits and hyphens. Numeric pre-release
// identifiers carry no leading zero; build metadata may.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view field =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (field.empty()) return false;
    for (char c : field) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_without_leading_zero && all_digits(field) && field.size() > 1 &&
        field.front() == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger one, so no overflow can bite.
    const std::string_view a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (a_digits.size() != b_digits.size()) return a_digits.size() <=> b_digits.size();
    if (const auto order = a_digits <=> b_digits; order != 0) return order;
    return a <=> b;  // only build metadata may differ in leading zeros alone
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b) {
  std::size_t a_pos = 0;
  std::size_t b_pos = 0;
  while (a_pos <= a.size() && b_pos <= b.size()) {
    const std::size_t a_dot = std::min(a.find('.', a_pos), a.size());
    const std::size_t b_dot = std::min(b.find('.', b_pos), b.size());
    const auto order =
        compare_identifier(a.substr(a_pos, a_dot - a_pos), b.substr(b_pos, b_dot - b_pos));
    if (order != 0) return order;
    a_pos = a_dot + 1;
    b_pos = b_dot + 1;
  }
  // Equal so far: the list with fields left over is the greater one.
  return (a_pos <= a.size()) <=> (b_pos <= b.size());
}

}  // namespace

std::string SemVer::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build metadata runs from the first "+" to the end; the pre-release from the first "-"
  // before it (later hyphens are part of the identifiers).
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const std::size_t minus = text.find('-'); minus != std::string_view::npos) {
    const std::string_view pre = text.substr(minus + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    version.pre = std::string(pre);
    text = text.substr(0, minus);
  }
  const std::size_t first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const std::size_t second_dot = text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, first_dot));
  const auto minor = parse_number(text.substr(first_dot + 1, second_dot - first_dot - 1));
  const auto patch = parse_number(text.substr(second_dot + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre.empty()) {
    if (const auto order = compare_identifier_lists(a.pre, b.pre); order != 0) return order;
  }
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  return compare_identifier_lists(a.build, b.build);
}

BuiltInConstantError built_in_constant_error(std::string_view what, std::string_view text,
                                             std::source_location where) {
  std::fprintf(stderr, "%s:%u: %s: the built-in %.*s \"%.*s\" does not parse\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name(),
               static_cast<int>(what.size()), what.data(), static_cast<int>(text.size()),
               text.data());
  std::fflush(stderr);
  return BuiltInConstantError{"a built-in " + std::string(what) + " does not parse"};
}

std::expected<SemVer, BuiltInConstantError> built_in_version(std::string_view text,
                                                             std::source_location where) {
  std::optional<SemVer> version = parse_semver(text);
  if (!version) return std::unexpected(built_in_constant_error("version", text, where));
  return *std::move(version);
}

AppConfig app_config() {
  AppConfig config;
  config.identifier = kIdentifier;
  config.product_name = kProductName;
  config.version = program_version();
  config.description = kDescription;
  config.package_name = kPackageName;
  config.authors = settings::authors;
  config.windows.push_back(main_window());
  // Only the build reads these two: the running program always loads the embedded page.
  config.dev_url = "http://localhost:3000/";
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.ico"};
  // No content security policy and no isolation layer: the page calls the native side directly.
  config.security = SecurityConfig{};
  config.facility_settings = plugin_settings();
  return config;
}

std::expected<AppContext, BuiltInConstantError> build_app_context() {
  // The configuration first: identity, window "main", build settings and icons, then the
  // facilities' settings.
  AppConfig config = app_config();
  const AssetTable& assets = embedded_assets();

  AppPackage package;
  package.name = config.product_name;
  auto version = built_in_version(config.version);
  if (!version) return std::unexpected(std::move(version).error());
  package.version = *std::move(version);
  package.authors = config.authors;
  package.description = config.description;
  package.package_name = config.package_name;

  // The permission authority: the facilities' definitions, then the command set that the
  // capability resolves to, with its global scope. A pattern that does not parse ends the build
  // here, naming this function.
  FacilityDefinitions facility_definitions = built_in_facility_definitions();
  auto permissions =
      built_in_permission_set(built_in_capability(settings::maker_domain), facility_definitions);
  if (!permissions) return std::unexpected(std::move(permissions).error());

  AppContext context;
  context.config = std::move(config);
  context.package = std::move(package);
  context.facility_definitions = std::move(facility_definitions);
  context.permissions = *std::move(permissions);
  context.assets = &assets;
  context.default_window_icon = WindowIcon{32, 32, default_window_icon_rgba()};
  return context;
}

}  // namespace nuvo
