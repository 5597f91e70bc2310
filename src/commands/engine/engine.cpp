/*
 * Runs, stops and queries the one engine process kept in the engine_process() slot, which is
 * locked for each use. run_engine reads the engine path from the store and asks the server,
 * through RunEngineDeps, for the command line. It then spawns the engine while holding the start
 * gate, so stop_engine_at_exit, which closes the gate first, never misses a start in flight.
 * engine_status drops a finished engine from the slot.
 */
#include "commands/engine/engine.hpp"

#include <sodium.h>

#include <utility>
#include <vector>

#include "commands/api/texts.hpp"
#include "commands/config/config.hpp"
#include "commands/engine/display_path.hpp"
#include "commands/engine/engine_process.hpp"
#include "commands/plugins/plugins.hpp"
#include "platform/process.hpp"
#include "utils/credentials.hpp"
#include "utils/fs.hpp"

namespace nuvo {
namespace {

constexpr const char* kEngineStarted = "Engine started";
constexpr const char* kEngineNotRunning = "Engine не запущен";
constexpr const char* kEngineStopped = "Engine остановлен";
constexpr const char* kNoEnginePath = "Не найден путь к движку";
constexpr const char* kLockError = "lock error";
constexpr const char* kStopLockError = "Failed to capture Lock engine process";
constexpr const char* kKillFailed = "Error when execute command taskkill: ";
constexpr const char* kStatusFailed = "Failed to check Engine status: ";
constexpr const char* kSerializeError = "JSON serialize error: ";
constexpr const char* kExiting = "The program is exiting";

// Standard padded base64 through libsodium. The length it asks for counts a terminating NUL: 3
// bytes "abc" get a 5-byte buffer, and "YWJj" remains after the cut.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Wraps a message as a JSON string answer.
CommandResult text(std::string value) { return nlohmann::json(std::move(value)); }

}  // namespace

nlohmann::ordered_json to_json(const EngineStatus& status) {
  return {{"running", status.running}, {"message", status.message}};
}

// Exit code 1 gives "exited: ExitStatus(ExitStatus(1))".
std::string exited_message(std::uint32_t exit_code) {
  return "exited: ExitStatus(ExitStatus(" + std::to_string(exit_code) + "))";
}

RunEngineDeps default_run_engine_deps(const api::Endpoints& endpoints) {
  return {
      .config_text = [endpoints](AppHandle& app) -> std::expected<std::string, std::string> {
        auto data = get_config_data(app, endpoints);
        if (!data) return std::unexpected(data.error());
        return std::move(data->config);
      },
      .installed_plugins =
          [endpoints](AppHandle& app) { return fetch_plugins(app, "installed_local", endpoints); },
  };
}

std::expected<std::vector<std::string>, std::string> engine_arguments(
    AppHandle& app, const std::map<std::string, bool>& options, const RunEngineDeps& deps) {
  // If the configuration fails, the plugins are never asked for.
  auto config = deps.config_text(app);
  if (!config) return std::unexpected(config.error());
  // The indented JSON, with its line breaks, travels as one base64 argument.
  const std::string config_base64 = base64(*config);

  auto plugins = deps.installed_plugins(app);
  if (!plugins) return std::unexpected(plugins.error());
  std::string plugins_text;
  // dump throws for strings that are not valid UTF-8, and that becomes an error text here.
  try {
    plugins_text = plugins->dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(kSerializeError + std::string(error.what()));
  }

  auto data_dir = app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());

  // When signed out, "--token" is still passed, with an empty value.
  std::vector<std::string> args = {
      "--app-data", display_path(*data_dir), "--config", config_base64,
      "--client",   get_client_id(),         "--token",  get_access_token().value_or(""),
      "--plugins",  base64(plugins_text),
  };
  // std::map goes in key order, so flags come out sorted by name and false ones are skipped. For
  // example, {"debug": true, "safe": false} adds only "--debug".
  for (const auto& [name, on] : options)
    if (on) args.push_back("--" + name);
  return args;
}

CommandResult run_engine(AppHandle& app, const std::map<std::string, bool>& options,
                         const RunEngineDeps& deps) {
  auto store = app.store(api::kEngineStoreFile);
  if (!store) return std::unexpected(store.error());
  const auto path = (*store)->get("path");
  // A missing "path" and a non-string "path" give the same error.
  if (!path || !path->is_string()) return std::unexpected(kNoEnginePath);

  // The arguments are built before entering the gate, so the server requests never hold up the
  // program's exit.
  auto args = engine_arguments(app, options, deps);
  if (!args) return std::unexpected(args.error());

  // From here until the engine is in the slot, the program's exit waits for this start.
  auto pass = engine_start_gate().enter();
  // Once stop_engine_at_exit has closed the gate, nothing is spawned.
  if (!pass) return std::unexpected(kExiting);
  auto child = platform::spawn_process(path->get<std::string>(), *args);
  if (!child) return std::unexpected(child.error());

  auto slot = engine_process().lock();
  // Too late to take it back: the engine runs on, untracked.
  if (!slot) return std::unexpected(kLockError);
  // Replacing drops the earlier engine without stopping it.
  **slot = std::move(*child);
  return text(kEngineStarted);
}

CommandResult stop_engine() {
  auto slot = engine_process().lock();
  if (!slot) return std::unexpected(kStopLockError);
  // The engine is taken out first, so the slot is empty even if the kill fails.
  std::optional<platform::ChildProcess> child = std::exchange(**slot, std::nullopt);
  // No engine is not an error; it is a successful answer.
  if (!child) return text(kEngineNotRunning);
  // The slot stays locked until the whole tree is gone, so a run_engine finishing meanwhile
  // cannot put its engine in before that.
  if (auto killed = child->kill_tree(); !killed)
    return std::unexpected(kKillFailed + killed.error());
  return text(kEngineStopped);
}

void stop_engine_at_exit() {
  // Closing the gate first means no engine can start after the stop below.
  engine_start_gate().close();
  (void)stop_engine();
}

CommandResult engine_status() {
  auto slot = engine_process().lock();
  if (!slot) return std::unexpected(kLockError);
  std::optional<platform::ChildProcess>& child = **slot;
  if (!child) return to_json(EngineStatus{false, "not running"});
  // Without an exit code the engine still runs; with one, it has ended with that code.
  auto state = child->try_wait();
  if (!state) return std::unexpected(kStatusFailed + state.error());
  if (!*state) return to_json(EngineStatus{true, "running"});
  // Dropping the ended engine means the next status call answers "not running".
  child.reset();
  return to_json(EngineStatus{false, exited_message(**state)});
}

bool engine_is_installed(AppHandle& app) {
  auto store = app.store(api::kEngineStoreFile);
  if (!store) return false;
  const auto value = (*store)->get("is_installed");
  // Any value that is not a boolean, such as the string "true", counts as not installed.
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace nuvo
