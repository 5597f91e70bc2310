/*
 * Answers fixed facts about the running system from compile-time target data, the platform's
 * version query and the locale environment variables. Each command is a row in kCommands:
 * "platform" and "os_type" share one function, and the constant answers are lambdas. handle passes
 * the name to run_command.
 */
#include "shell/facilities/os_facility.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/system_info.hpp"
#include "shell/facilities/command_table.hpp"

namespace nuvo::shell {
namespace {

// The language tag of the user's locale ("de_DE.UTF-8" gives "de-DE"), or null when none is set.
void locale(OsFacility&, const CommandContext& c) {
  // LC_ALL overrides LANG, so it is read first; an empty value counts as unset.
  const char* lang = std::getenv("LC_ALL");
  if (!lang || !*lang) lang = std::getenv("LANG");
  if (!lang || !*lang) return c.answer(nullptr);
  std::string tag(lang);
  // find gives npos when there is no dot, and substr then keeps the whole text, so "C" stays "C"
  // and "en_US" becomes "en-US" after the next line.
  tag = tag.substr(0, tag.find('.'));
  std::replace(tag.begin(), tag.end(), '_', '-');
  c.answer(tag);
}

void os_name(OsFacility&, const CommandContext& c) { c.answer(std::string(platform::kTarget.os)); }

constexpr FacilityCommand<OsFacility> kCommands[] = {
    {"platform", os_name},
    {"os_type", os_name},
    {"family", [](OsFacility&, const CommandContext& c) { c.answer("unix"); }},
    {"arch",
     [](OsFacility&, const CommandContext& c) { c.answer(std::string(platform::kTarget.arch)); }},
    {"exe_extension", [](OsFacility&, const CommandContext& c) { c.answer(""); }},
    {"version", [](OsFacility&, const CommandContext& c) { c.answer(platform::os_version()); }},
    {"locale", locale},
};

}  // namespace

bool OsFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
