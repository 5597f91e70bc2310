// The release manifest of the update feed, fed any JSON text: the version (with its leading "v"s
// and `name` standing in), `pub_date`, `platforms` and the top-level location. Besides not
// crashing or throwing, a manifest that reads has a version that prints and reads back as an equal
// one, a location for every platform it names (and a top-level one without `platforms`), and
// reading it again gives the same; the date check agrees with itself on the text alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/updater/manifest.hpp"
#include "fuzz_check.hpp"

// Stand-ins for what app_config.cpp references beyond the version parser.
namespace nuvo {
const AssetTable& embedded_assets() { std::abort(); }
std::span<const std::uint8_t> default_window_icon_rgba() { std::abort(); }
FacilityDefinitions built_in_facility_definitions() { std::abort(); }
Capability built_in_capability(std::string_view) { std::abort(); }
std::expected<PermissionSet, BuiltInConstantError> built_in_permission_set(
    const Capability&, const FacilityDefinitions&, std::source_location) {
  std::abort();
}
}  // namespace nuvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The date check on the raw text, whatever it is.
  (void)nuvo::updater::rfc3339_error(text);

  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  auto manifest = nuvo::updater::read_release_manifest(json);
  auto again = nuvo::updater::read_release_manifest(json);
  NUVO_FUZZ_CHECK(manifest.has_value() == again.has_value());
  if (!manifest) {
    NUVO_FUZZ_CHECK(!manifest.error().empty() && manifest.error() == again.error());
    return 0;
  }

  auto reread = nuvo::parse_semver(manifest->version.to_string());
  NUVO_FUZZ_CHECK(reread && nuvo::compare_precedence(*reread, manifest->version) == 0);
  if (manifest->pub_date) NUVO_FUZZ_CHECK(!nuvo::updater::rfc3339_error(*manifest->pub_date));

  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) {
      auto location = nuvo::updater::package_for(*manifest, key);
      NUVO_FUZZ_CHECK(location && location->url == entry.url && !location->url.empty());
    }
    if (!manifest->platforms->contains("linux-x86_64")) {
      NUVO_FUZZ_CHECK(nuvo::updater::package_for(*manifest, "linux-x86_64").error() ==
                      nuvo::updater::platform_not_found_text("linux-x86_64"));
    }
  } else {
    auto location = nuvo::updater::package_for(*manifest, "linux-x86_64");
    NUVO_FUZZ_CHECK(location && !location->url.empty());
  }
  return 0;
}
