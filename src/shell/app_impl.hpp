// The shell's private state. Only the shell's own .cpp files include this header.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/event_queue.hpp"
#include "shell/handover_pacer.hpp"
#include "shell/shell.hpp"

namespace nuvo::shell {

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::uint64_t id = 0;
};

// Options for a window with its own web view (the configured ones and those a page opens).
struct WindowOptions {
  std::string label;
  std::string url;  // absolute URL to load
  std::string title;
  std::optional<double> width, height;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  std::optional<std::string> background_color;  // "#rrggbb" before the page paints
};

using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

struct App::Impl {
  App* self = nullptr;
  AppContext context;
  std::vector<std::unique_ptr<Facility>> facilities;
  SetupHook setup;
  CommandHandler handler;
  RunEventHook hook;
  std::vector<std::string> args;
  std::vector<char*> argv;  // points into args, for GApplication

  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  bool automation = false;
  bool started = false;
  bool exiting = false;
  std::uint64_t next_view_id = 1;
  std::vector<WindowEntry> windows;

  // Page listeners of application events and the events on their way to them, handed over at
  // most about once a frame while they flood in.
  EventQueue events;
  HandoverPacer handovers{std::chrono::milliseconds(16), [this] { flush_events(); }};

  // The startup-notification id a second launch brought, used by the next focus request.
  std::string startup_id;

  // Set by the single-instance facility: receives a second launch's arguments.
  SecondInstanceHandler on_second_instance;

  [[nodiscard]] WindowEntry* find(std::string_view label);
  [[nodiscard]] WindowEntry* find(WebKitWebView* view);

  // Creates a top-level window with its own web view; refuses a label already in use.
  std::expected<WindowEntry*, std::string> create_window(const WindowOptions& options);

  void dispatch_event(const RunEvent& event);
  // Queues an event for every web view that listens for it (or only for window `only`'s, which
  // needs the main thread); a coming main-loop turn hands the web views what is pending.
  void deliver(std::string_view event, const nlohmann::json& payload,
               std::optional<std::string_view> only = std::nullopt);
  // Hands every web view the events pending for it, in one call each. Runs before any answer
  // goes to a page, so that the events emitted before a command answered come before the answer.
  void flush_events();
  void on_ready();
  void on_window_destroyed(GtkWindow* window);
  [[noreturn]] void final_exit(int code);
};

// The state behind `app`, for the shell's own code.
App::Impl& impl_of(App& app);

// The local page's origin: embedded assets are served from it.
inline constexpr std::string_view local_origin = "app://localhost";
// The page-to-native bridge.
inline constexpr std::string_view ipc_origin = "ipc://localhost";

// Keeps `view` on the local page: its own navigations elsewhere are stopped, and web links and
// new-window requests go to the default browser (navigation_policy.cpp).
void keep_local_page(App::Impl& impl, WebKitWebView* view);
// Whether `url` is an address of the local page.
bool shows_local_page(const std::string& url);

// Scheme handlers (schemes.cpp).
void register_schemes(App::Impl& impl);

// JSON text for the page; a string that is not UTF-8 is written with replacement characters
// rather than failing.
template <class Json>
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Why `url` may not be opened by the opener, or none when its scope allows it.
std::optional<std::string> opener_scope_error(const AppContext& context, const std::string& url);

// Opens `url` in the default browser when the opener's scope allows it (facilities/opener); the
// error says why it was not opened.
std::expected<void, std::string> open_in_default_browser(const AppContext& context,
                                                         const std::string& url);

// Why a facility command call is refused by the permission set, or none when it may run.
std::optional<std::string> facility_call_refusal(const App::Impl& impl, const Invoke& call);

// Routes one page call: facility commands to their facility, the rest to the command handler.
// Every call is answered exactly once.
void dispatch_invoke(App::Impl& impl, Invoke& call);

}  // namespace nuvo::shell
