#include "lib/dispatch.hpp"

#include <functional>

#include "commands/auth/auth.hpp"
#include "commands/engine/engine.hpp"
#include "lib/args.hpp"
#include "shell/runtime.hpp"

namespace nuvo {
namespace {

using Body = std::function<CommandResult(shell::Invoke&)>;

enum class Kind { sync, async };

struct Command {
  std::string_view name;
  Kind kind;
  Body body;
};

CommandResult not_implemented(std::string_view name) {
  return std::unexpected("not implemented yet: " + std::string(name));
}

// Decodes `key` as T and hands it to `then`; an argument error is the answer.
template <class T, class F>
CommandResult with_arg(shell::Invoke& call, std::string_view key, F&& then) {
  auto value = decode_arg<T>(call.args, key, call.command);
  if (!value) return std::unexpected(value.error());
  return then(std::move(*value));
}

const std::vector<Command>& table() {
  static const std::vector<Command> commands = [] {
    auto pending = [](std::string_view name) -> Body {
      return [name](shell::Invoke&) { return not_implemented(name); };
    };
    return std::vector<Command>{
        {"get_client_id", Kind::sync, [](shell::Invoke&) -> CommandResult {
           return nlohmann::json(get_client_id());
         }},
        {"has_access_token", Kind::sync, [](shell::Invoke&) -> CommandResult {
           return nlohmann::json(has_access_token());
         }},
        {"get_access_token", Kind::sync, [](shell::Invoke&) -> CommandResult {
           auto token = get_access_token();
           return token ? nlohmann::json(*token) : nlohmann::json(nullptr);
         }},
        {"get_profile", Kind::async, pending("get_profile")},
        {"get_news", Kind::async, pending("get_news")},
        {"get_config_data", Kind::async, pending("get_config_data")},
        {"save_config", Kind::async, [](shell::Invoke& call) {
           return with_arg<nlohmann::json>(call, "config", [](nlohmann::json) {
             return not_implemented("save_config");
           });
         }},
        {"run_flags", Kind::async, pending("run_flags")},
        {"engine_install", Kind::async, [](shell::Invoke& call) {
           return with_arg<std::string>(call, "id", [](std::string) {
             return not_implemented("engine_install");
           });
         }},
        {"engine_is_installed", Kind::sync, pending("engine_is_installed")},
        {"run_engine", Kind::async, [](shell::Invoke& call) {
           return with_arg<RunOptions>(call, "options", [](RunOptions) {
             return not_implemented("run_engine");
           });
         }},
        {"stop_engine", Kind::sync, [](shell::Invoke&) { return stop_engine(); }},
        {"engine_status", Kind::sync, pending("engine_status")},
        {"get_installed_plugins", Kind::async, pending("get_installed_plugins")},
        {"get_marketplace_plugins", Kind::async, pending("get_marketplace_plugins")},
        {"get_plugin_data", Kind::async, [](shell::Invoke& call) {
           return with_arg<std::string>(call, "id", [](std::string) {
             return not_implemented("get_plugin_data");
           });
         }},
        {"connect_plugin", Kind::async, [](shell::Invoke& call) {
           return with_arg<std::string>(call, "id", [&call](std::string) {
             return with_arg<std::string>(call, "releaseId", [](std::string) {
               return not_implemented("connect_plugin");
             });
           });
         }},
        {"install_plugin", Kind::async, [](shell::Invoke& call) {
           return with_arg<std::string>(call, "id", [](std::string) {
             return not_implemented("install_plugin");
           });
         }},
        {"upgrade_manager", Kind::async, pending("upgrade_manager")},
    };
  }();
  return commands;
}

}  // namespace

bool dispatch_command(shell::Invoke& call) {
  // Only the embedded page may call the program's commands; decided before the name is read.
  if (call.origin != kLocalPageOrigin) {
    call.resolver.resolve(std::unexpected("Command " + call.command + " not allowed by ACL"));
    return true;
  }
  const Command* command = nullptr;
  for (const auto& c : table())
    if (c.name == call.command) command = &c;
  if (!command) return false;

  if (command->kind == Kind::sync) {
    call.resolver.resolve(command->body(call));
    return true;
  }
  shell::spawn([body = command->body, call]() mutable { call.resolver.resolve(body(call)); });
  return true;
}

}  // namespace nuvo
