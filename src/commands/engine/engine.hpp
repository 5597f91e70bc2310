// The engine process: run, stop, status, installed check. The engine is a separate program that
// the engine store names; the program tracks at most one running engine, in `engine_process`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/api/endpoints.hpp"
#include "shell/app_handle.hpp"

namespace nuvo {

// The answer of engine_status.
struct EngineStatus {
  bool running = false;
  std::string message;
};

// {"running": ..., "message": ...}.
[[nodiscard]] nlohmann::ordered_json to_json(const EngineStatus& status);

// What run_engine asks of the server-side commands, each building its own HTTP client.
struct RunEngineDeps {
  // The "config" text of get_config_data: the engine configuration as indented JSON.
  std::function<std::expected<std::string, std::string>(AppHandle&)> config_text;
  // fetch_plugins with the store type "installed_local": the user's locally installed plugins.
  std::function<std::expected<nlohmann::json, std::string>(AppHandle&)> installed_plugins;
};

// The real server-side commands: get_config_data and fetch_plugins("installed_local"), asking
// the servers at `endpoints`.
[[nodiscard]] RunEngineDeps default_run_engine_deps(const api::Endpoints& endpoints = {});

// The engine's command line, each entry one argument: "--app-data", "--config", "--client",
// "--token" (empty when signed out) and "--plugins" with their values, then "--" + each flag of
// `options` (RunOptions) that is true.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> engine_arguments(
    AppHandle& app, const std::map<std::string, bool>& options, const RunEngineDeps& deps);

// Starts the engine that the engine store names, with engine_arguments, and makes it the tracked
// one. An engine tracked before keeps running, untracked. "Engine started" or an error text.
CommandResult run_engine(AppHandle& app, const std::map<std::string, bool>& options,
                         const RunEngineDeps& deps);

// Kills the tracked engine's whole process tree and waits for it; synchronous, and holds the slot
// all the while. "Engine остановлен", or "Engine не запущен" when none is tracked.
CommandResult stop_engine();

// The program's last word to the engine: no engine starts from now on, one whose start is under
// way is waited for until it is in the slot, and then the tracked engine is stopped as by
// stop_engine (whose answer is dropped). A run_engine that comes later answers "The program is
// exiting" and starts nothing.
void stop_engine_at_exit();

// Whether the tracked engine still runs; an engine found ended is dropped from the slot.
CommandResult engine_status();

// True only when the engine store holds the JSON value true under "is_installed".
[[nodiscard]] bool engine_is_installed(AppHandle& app);

// "exited: ExitStatus(ExitStatus(N))".
[[nodiscard]] std::string exited_message(std::uint32_t exit_code);

}  // namespace nuvo
