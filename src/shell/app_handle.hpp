// What the program's commands see of the shell: plain C++, no GTK.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "shell/store.hpp"

namespace nuvo {

// The answer of every command: a JSON value for the page, or one error text. The value keeps
// its members in insertion order: records the program builds list theirs in declaration order,
// and values passed through from a server (held as nlohmann::json, ordered by key bytes) keep
// that order when converted.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an application-wide event to every web view of every window. Callable from any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // The package information (name, parsed version, ...).
  [[nodiscard]] virtual const AppPackage& package() const = 0;

  // The compiled-in configuration.
  [[nodiscard]] virtual const AppConfig& config() const = 0;

  // The key-value store kept in file `file` of the application's own data folder (named after
  // the identifier); the same object for every open of one file.
  virtual std::expected<std::shared_ptr<shell::Store>, std::string> store(
      std::string_view file) = 0;

  // Ends the process at once with `code`, after flushing standard output, without raising the
  // exit events: the exit hook does not run, stores are not saved, a running engine keeps
  // running. A self-update ends this way once its installer has been started. Only a handle
  // that stands in for the shell in tests returns from it.
  virtual void exit_immediately(int code) = 0;
};

}  // namespace nuvo
