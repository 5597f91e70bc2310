// The web-view application shell: builder, facilities, windows, the page bridge and run events.
// This header is plain C++; GTK and WebKit stay inside the shell's .cpp files.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "shell/app_handle.hpp"

namespace nuvo::shell {

class App;

enum class RunEventKind { ready, window_destroyed, exit_requested, exit };

struct RunEvent {
  RunEventKind kind;
  std::string window_label;  // for window_destroyed
};

// Answers one page call exactly once, from any thread; later answers are dropped.
class Resolver {
 public:
  using Finish = std::function<void(const CommandResult&)>;
  Resolver() = default;
  explicit Resolver(Finish finish);

  // Delivers on the main thread (handed over when called from a worker).
  void resolve(CommandResult result) const;
  [[nodiscard]] bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call from a page, as the bridge hands it on.
struct Invoke {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string origin;        // the calling frame's origin, from the request's Origin header
  std::string window_label;  // the window of the calling web view
  std::uint64_t webview_id = 0;
  Resolver resolver;
  AppHandle* app = nullptr;
};

class Facility {
 public:
  virtual ~Facility() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Runs when the application is built, in registration order; an error fails the build.
  virtual std::expected<void, std::string> setup(App&) { return {}; }
  // Every run event, before the program's run-event hook sees it.
  virtual void on_event(App&, const RunEvent&) {}
  // Script injected at document start into every page and frame; empty for none.
  [[nodiscard]] virtual std::string page_script() const { return {}; }
  // Answers "plugin:<name>|<command>" calls; false when the facility has no such command.
  virtual bool handle(App&, std::string_view /*command*/, Invoke&) { return false; }
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using CommandHandler = std::function<bool(Invoke&)>;
using RunEventHook = std::function<void(App&, const RunEvent&)>;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder& facility(std::unique_ptr<Facility> facility);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);
  // Whether NUVO_AUTOMATION=1 may hand the web view to WebDriver: only in a build made for the
  // tests, as any local process could then drive the page and read the token. Off by default.
  AppBuilder& honour_test_hooks(bool honour);
  // Builds the application: the shell's core facilities, then every facility's set-up.
  // A second launch hands over and ends inside this call.
  std::expected<std::unique_ptr<App>, std::string> build(AppContext context, int argc, char** argv);

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
  SetupHook setup_;
  CommandHandler handler_;
  bool test_hooks_ = false;
};

class App : public AppHandle {
 public:
  ~App() override;

  // Runs the event loop on the main thread. Never returns: the process ends from inside.
  [[noreturn]] void run(RunEventHook hook);

  void emit(std::string_view event, const nlohmann::json& payload) override;
  [[nodiscard]] const AppPackage& package() const override;
  [[nodiscard]] const AppConfig& config() const override;
  std::expected<std::shared_ptr<Store>, std::string> store(std::string_view file) override;
  [[noreturn]] void exit_immediately(int code) override;
  [[nodiscard]] const AppContext& context() const;

  // The facility registered under `name`, or null.
  [[nodiscard]] Facility* facility(std::string_view name) const;
  template <class T>
  [[nodiscard]] T* facility_as(std::string_view name) const {
    return dynamic_cast<T*>(facility(name));
  }

  // Window operations by label; false when no such window exists.
  bool show_window(std::string_view label);
  bool focus_window(std::string_view label);
  [[nodiscard]] bool has_window(std::string_view label) const;
  [[nodiscard]] std::vector<std::string> window_labels() const;

  // The application's command-line arguments (argv) as the program got them.
  [[nodiscard]] const std::vector<std::string>& args() const;

  // The shell's own state (app_impl.hpp); only the shell's code reaches it, through impl_of.
  struct Impl;

 private:
  friend class AppBuilder;
  friend Impl& impl_of(App& app);
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvo::shell
