// A facility's page commands as a table from the command's name to its handler, and what a
// handler gets to answer with. Private to the shell's facilities.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_impl.hpp"

namespace nuvo::shell {

// One page call as a facility command sees it. Every handler answers through it exactly once.
struct CommandContext {
  App& app;
  App::Impl& impl;
  std::string_view command;  // the name after "plugin:<facility>|"; several may share a handler
  Invoke& call;

  // The argument `key`, or null when there is none or the arguments are not an object.
  [[nodiscard]] const nlohmann::json* member(std::string_view key) const {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    return it == call.args.end() ? nullptr : &*it;
  }
  // The text argument `key`, or none when it is missing or not a text.
  [[nodiscard]] std::optional<std::string> string_arg(std::string_view key) const {
    const nlohmann::json* value = member(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  }

  // The window a window command acts on: the one named by "label", else the caller's own; null
  // when there is no such window.
  [[nodiscard]] WindowEntry* target_window() const {
    if (auto label = string_arg("label")) return impl.find(*label);
    return impl.find(call.window_label);
  }

  void answer(const nlohmann::json& value) const { call.resolver.resolve(value); }
  void fail(std::string error) const { call.resolver.resolve(std::unexpected(std::move(error))); }
  // The refusal of an argument that is missing or of the wrong type.
  void missing(std::string_view key) const {
    fail("invalid args `" + std::string(key) + "` for command `" + call.command +
         "`: missing or of the wrong type");
  }
};

// One row of a facility's table. `Self` is the facility, for handlers that keep state in it.
template <class Self>
struct FacilityCommand {
  std::string_view name;
  void (*run)(Self& self, const CommandContext& context);
};

// Runs `command` from `table`; false when the table has no such command, which the bridge
// answers as not supported.
template <class Self, std::size_t N>
bool run_command(const FacilityCommand<Self> (&table)[N], Self& self, App& app,
                 std::string_view command, Invoke& call) {
  for (const FacilityCommand<Self>& row : table) {
    if (row.name != command) continue;
    row.run(self, CommandContext{app, impl_of(app), command, call});
    return true;
  }
  return false;
}

}  // namespace nuvo::shell
