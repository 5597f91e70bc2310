/*
 * Serves the deep-link facility. Its only page command answers null. setup reads the scheme names
 * under "deep-link"."desktop"."schemes" in the facility settings, and register_all registers each
 * scheme with the desktop for the running executable.
 */
#include "shell/facilities/deep_link_facility.hpp"

#include "platform/url_scheme.hpp"
#include "shell/facilities/command_table.hpp"

namespace nuvo::shell {
namespace {

constexpr FacilityCommand<DeepLinkFacility> kCommands[] = {
    // Links are read only from a second launch, never from the first one.
    {"get_current", [](DeepLinkFacility&, const CommandContext& c) { c.answer(nullptr); }},
};

}  // namespace

std::expected<void, std::string> DeepLinkFacility::setup(App& app) {
  const AppConfig& config = app.config();
  identifier_ = config.identifier;
  display_name_ = config.description;
  schemes_.clear();
  const auto& settings = config.facility_settings;
  auto it = settings.find("deep-link");
  // "deep-link"."desktop"."schemes": a list of scheme names.
  const nlohmann::json* schemes = nullptr;
  // Each level must be an object, and the last must be an array. Otherwise schemes_ stays empty
  // and register_all registers nothing.
  if (it != settings.end() && it->is_object())
    if (auto desktop = it->find("desktop"); desktop != it->end() && desktop->is_object())
      if (auto list = desktop->find("schemes"); list != desktop->end()) schemes = &*list;
  if (schemes && schemes->is_array())
    for (const auto& s : *schemes)
      if (s.is_string()) schemes_.push_back(s.get<std::string>());
  return {};
}

std::expected<void, std::string> DeepLinkFacility::register_all() {
  auto exe = platform::current_executable();
  // The executable path is resolved once, before any scheme is registered. If it cannot be found,
  // nothing is registered.
  if (!exe) return std::unexpected(exe.error());
  for (const auto& scheme : schemes_) {
    auto ok = platform::register_url_scheme(
        {.identifier = identifier_, .name = display_name_, .scheme = scheme, .executable = *exe});
    if (!ok) return ok;
  }
  return {};
}

bool DeepLinkFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
