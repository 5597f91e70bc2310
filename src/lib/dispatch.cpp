/*
 * Routes each page call of a program command through a fixed table of named bodies.
 * dispatch_command first refuses any origin other than the local page, then finds the entry by
 * name, and either runs its body on the calling thread (sync) or copies the body and the call into
 * a task started by shell::spawn (async). Both paths run the body through run_body, so an
 * exception becomes an error answer. The helpers with_arg and with_app nest, so each argument is
 * decoded and the application handle checked before the command's function runs, and the first
 * failure is the answer.
 */
#include "lib/dispatch.hpp"

#include <functional>

#include "commands/auth/auth.hpp"
#include "commands/config/config.hpp"
#include "commands/engine/engine.hpp"
#include "commands/engine/engine_install.hpp"
#include "commands/news/news.hpp"
#include "commands/plugins/plugins.hpp"
#include "commands/updater/updater.hpp"
#include "lib/args.hpp"
#include "shell/runtime.hpp"

namespace nuvo {
namespace {

using Body = std::function<CommandResult(shell::Invoke&)>;

// A sync body answers on the dispatching thread before dispatch_command returns; an async one
// answers later from its spawned task.
enum class Kind { sync, async };

struct Command {
  std::string_view name;
  Kind kind;
  Body body;
};

// Decodes `key` as T and hands it to `then`; an argument error is the answer.
template <class T, class F>
CommandResult with_arg(shell::Invoke& call, std::string_view key, F&& then) {
  // A non-object args, a missing key or a wrong type all arrive as the full invalid-args text from
  // decode_arg, passed on unchanged as the answer.
  auto value = decode_arg<T>(call.args, key, call.command);
  if (!value) return std::unexpected(value.error());
  return then(std::move(*value));
}

// Hands the call's application handle to `then`; the shell always passes one.
template <class F>
CommandResult with_app(shell::Invoke& call, F&& then) {
  // Checked before `then` runs, so no command function is ever handed a null handle.
  if (call.app == nullptr) return std::unexpected(std::string("no application handle"));
  return then(*call.app);
}

// A body that throws (a defect, or memory running out) answers an error instead of ending the
// program.
CommandResult run_body(const Body& body, shell::Invoke& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    // The exception's own text follows the command name, so the page learns which command failed
    // and why.
    return std::unexpected("Command " + call.command + " failed: " + e.what());
  } catch (...) {
    return std::unexpected("Command " + call.command + " failed: an unknown exception");
  }
}

const std::vector<Command>& table() {
  // Built once on first use; a function-local static is initialised thread-safely, so concurrent
  // first calls see one table.
  static const std::vector<Command> commands = [] {
    return std::vector<Command>{
        {"get_client_id", Kind::sync,
         [](shell::Invoke&) -> CommandResult { return nlohmann::json(get_client_id()); }},
        {"has_access_token", Kind::sync,
         [](shell::Invoke&) -> CommandResult { return nlohmann::json(has_access_token()); }},
        {"get_access_token", Kind::sync,
         [](shell::Invoke&) -> CommandResult {
           auto token = get_access_token();
           // When get_access_token yields no value the answer is JSON null, not an error.
           return token ? nlohmann::json(*token) : nlohmann::json(nullptr);
         }},
        {"get_profile", Kind::async, [](shell::Invoke&) { return get_profile(); }},
        {"get_news", Kind::async,
         [](shell::Invoke& call) {
           return with_app(call, [](AppHandle& app) { return get_news(app); });
         }},
        {"get_config_data", Kind::async,
         [](shell::Invoke& call) {
           return with_app(call, [](AppHandle& app) -> CommandResult {
             auto data = get_config_data(app);
             // A failed read answers its own error text; only a successful read is serialised.
             if (!data) return std::unexpected(data.error());
             return serialize_config_data(*data);
           });
         }},
        {"save_config", Kind::async,
         [](shell::Invoke& call) {
           // The argument is decoded before the handle is checked, so a bad `config` answers the
           // argument error even without a handle. The inner lambdas capture by reference because
           // each one runs to completion inside the outer call.
           return with_arg<nlohmann::json>(call, "config", [&call](nlohmann::json config) {
             return with_app(call, [&config](AppHandle& app) { return save_config(app, config); });
           });
         }},
        {"run_flags", Kind::async,
         [](shell::Invoke& call) {
           return with_app(call, [](AppHandle& app) { return run_flags(app); });
         }},
        {"engine_install", Kind::async,
         [](shell::Invoke& call) {
           return with_arg<std::string>(call, "id", [&call](std::string id) {
             return with_app(call, [&id](AppHandle& app) { return engine_install(app, id); });
           });
         }},
        {"engine_is_installed", Kind::sync,
         [](shell::Invoke& call) -> CommandResult {
           // Every failure answers false, a missing handle too.
           return nlohmann::json(call.app != nullptr && engine_is_installed(*call.app));
         }},
        {"run_engine", Kind::async,
         [](shell::Invoke& call) {
           return with_arg<RunOptions>(call, "options", [&call](RunOptions options) {
             return with_app(call, [&options](AppHandle& app) {
               return run_engine(app, options, default_run_engine_deps());
             });
           });
         }},
        {"stop_engine", Kind::sync, [](shell::Invoke&) { return stop_engine(); }},
        {"engine_status", Kind::sync, [](shell::Invoke&) { return engine_status(); }},
        {"get_installed_plugins", Kind::async,
         [](shell::Invoke& call) {
           return with_app(call, [](AppHandle& app) { return get_installed_plugins(app); });
         }},
        {"get_marketplace_plugins", Kind::async,
         [](shell::Invoke& call) {
           return with_app(call, [](AppHandle& app) { return get_marketplace_plugins(app); });
         }},
        {"get_plugin_data", Kind::async,
         [](shell::Invoke& call) {
           return with_arg<std::string>(call, "id", [&call](std::string id) {
             return with_app(call, [&id](AppHandle& app) -> CommandResult {
               auto record = get_plugin_data(app, id);
               if (!record) return std::unexpected(record.error());
               return std::move(*record);
             });
           });
         }},
        {"connect_plugin", Kind::async,
         [](shell::Invoke& call) {
           return with_arg<std::string>(call, "id", [&call](std::string id) {
             // `id` is decoded before `releaseId`, so when both are missing only the `id` error is
             // answered.
             return with_arg<std::string>(call, "releaseId", [&call, &id](std::string release) {
               return with_app(call, [&id, &release](AppHandle& app) {
                 return connect_plugin(app, id, release);
               });
             });
           });
         }},
        {"install_plugin", Kind::async,
         [](shell::Invoke& call) {
           return with_arg<std::string>(call, "id", [&call](std::string id) {
             return with_app(call, [&id](AppHandle& app) { return install_plugin(app, id); });
           });
         }},
        // No token needed: the feed and the package are public. Once the installer has started,
        // the process ends inside the body and the page's call is never answered.
        {"upgrade_manager", Kind::async,
         [](shell::Invoke& call) {
           return with_app(call, [](AppHandle& app) { return upgrade_manager(app); });
         }},
    };
  }();
  return commands;
}

}  // namespace

// True whenever the call is answered here or will be answered by a task, refusals included; false
// only for an unknown name from the local page, which leaves the call unanswered here.
bool dispatch_command(shell::Invoke& call) {
  // Only the embedded page may call the program's commands; decided before the name is read.
  if (call.origin != kLocalPageOrigin) {
    // The refusal comes before the name is looked up, so a foreign origin gets the same answer for
    // any name, known or not.
    call.resolver.resolve(std::unexpected("Command " + call.command + " not allowed by ACL"));
    return true;
  }
  const Command* command = nullptr;
  for (const auto& c : table())
    if (c.name == call.command) command = &c;
  if (!command) return false;

  if (command->kind == Kind::sync) {
    call.resolver.resolve(run_body(command->body, call));
    return true;
  }
  auto started = shell::spawn(
      [body = command->body, call]() mutable { call.resolver.resolve(run_body(body, call)); });
  // When no task can be started, the call is answered at once with the spawn error, so the page is
  // not left waiting.
  if (!started)
    call.resolver.resolve(std::unexpected("Command " + call.command + " failed: " + started.error()));
  return true;
}

}  // namespace nuvo
