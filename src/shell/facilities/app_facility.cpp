/*
 * Answers page queries about the program from a command table. Each handler replies at once from
 * the package data, the configuration or the WebKit runtime.
 */
#include "shell/facilities/app_facility.hpp"

#include "shell/facilities/command_table.hpp"

namespace nuvo::shell {
namespace {

constexpr FacilityCommand<AppInfoFacility> kCommands[] = {
    {"version", [](AppInfoFacility&,
                   const CommandContext& c) { c.answer(c.app.package().version.to_string()); }},
    {"name", [](AppInfoFacility&, const CommandContext& c) { c.answer(c.app.package().name); }},
    {"identifier",
     [](AppInfoFacility&, const CommandContext& c) { c.answer(c.app.config().identifier); }},
    // Run from the build tree the program comes from no installer bundle.
    {"bundle_type", [](AppInfoFacility&, const CommandContext& c) { c.answer(nullptr); }},
    {"shell_version",
     [](AppInfoFacility&, const CommandContext& c) {
       // The runtime's WebKit version is joined with dots, so major 2, minor 44 and micro 1 answer
       // "2.44.1".
       c.answer(std::to_string(webkit_get_major_version()) + "." +
                std::to_string(webkit_get_minor_version()) + "." +
                std::to_string(webkit_get_micro_version()));
     }},
};

}  // namespace

bool AppInfoFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
