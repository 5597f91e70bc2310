/*
 * Page commands on the display and on the program's windows, generated from the
 * NUVO_WINDOW_COMMANDS list: each name there needs a function of the same name in namespace
 * command, and the row macro wraps it in run for the table. run chooses at compile time whether
 * the handler needs a window; if so it finds the window named by "label", else the caller's, and
 * fails when there is none. Sizes and positions are GTK logical units multiplied by the scale
 * factor. page_script adds the drag-region listener that calls start_dragging and
 * internal_toggle_maximize.
 */
#include "shell/facilities/window_facility.hpp"

#include <type_traits>

#include "shell/facilities/command_table.hpp"
#include "window_commands.hpp"

namespace nuvo::shell {
namespace {

using nlohmann::json;

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A widget not yet realized has no GdkWindow, so every state bit then reads as unset.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

json monitor_json(GdkMonitor* monitor) {
  // A null monitor becomes JSON null, so the commands that look one up answer null when there is
  // none.
  if (!monitor) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // GDK gives logical geometry; multiplying by the scale answers device pixels: 1920 by 1080 at
  // scale 2 answers 3840 by 2160. A monitor without a model gets a null name.
  return {{"name", model ? json(model) : json(nullptr)},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"scaleFactor", scale}};
}

std::pair<int, int> pointer_position(GdkDisplay* display) {
  // Stays at (0, 0) when the display has no default seat or no pointer.
  int x = 0, y = 0;
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat))
      gdk_device_get_position(pointer, nullptr, &x, &y);
  return {x, y};
}

int scale_of(const WindowEntry& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

void toggle(GtkWindow* win) {
  if (gtk_window_is_maximized(win))
    gtk_window_unmaximize(win);
  else
    gtk_window_maximize(win);
}

json size_of(const WindowEntry& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  const int scale = scale_of(w);
  return {{"width", width * scale}, {"height", height * scale}};
}

json position_of(const WindowEntry& w) {
  int x = 0, y = 0;
  gtk_window_get_position(w.window, &x, &y);
  const int scale = scale_of(w);
  return {{"x", x * scale}, {"y", y * scale}};
}

bool has_state(const WindowEntry& w, GdkWindowState state) {
  // The state is a bitmask, so several bits can be set together, such as maximised and above.
  return (window_state(w.window) & state) != 0;
}

// One function per command of NUVO_WINDOW_COMMANDS, named like it. Those that take a window act
// on the one the call names ("label"), else on the caller's own.
namespace command {

// Queries of the display.
void available_monitors(const CommandContext& c) {
  GdkDisplay* display = gdk_display_get_default();
  json list = json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  c.answer(list);
}
void cursor_position(const CommandContext& c) {
  auto [x, y] = pointer_position(gdk_display_get_default());
  c.answer({{"x", x}, {"y", y}});
}
void get_all_windows(const CommandContext& c) { c.answer(c.app.window_labels()); }
void monitor_from_point(const CommandContext& c) {
  const json* x = c.member("x");
  const json* y = c.member("y");
  // A missing or non-numeric y is also reported under the name "x".
  if (!x || !y || !x->is_number() || !y->is_number()) return c.missing("x");
  // get<int> truncates a fractional coordinate: 10.7 becomes 10.
  c.answer(monitor_json(
      gdk_display_get_monitor_at_point(gdk_display_get_default(), x->get<int>(), y->get<int>())));
}
void primary_monitor(const CommandContext& c) {
  c.answer(monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
}

// Changes of one window.
void close(const CommandContext& c, WindowEntry& w) {
  // gtk_window_close acts like the user's close button, so a delete-event handler may keep the
  // window open; the answer does not wait.
  gtk_window_close(w.window);
  c.answer(nullptr);
}
void maximize(const CommandContext& c, WindowEntry& w) {
  gtk_window_maximize(w.window);
  c.answer(nullptr);
}
void minimize(const CommandContext& c, WindowEntry& w) {
  gtk_window_iconify(w.window);
  c.answer(nullptr);
}
void toggle_maximize(const CommandContext& c, WindowEntry& w) {
  toggle(w.window);
  c.answer(nullptr);
}
// The drag region's double press only maximises windows that the user may resize.
void internal_toggle_maximize(const CommandContext& c, WindowEntry& w) {
  // A window that cannot be resized is left as it is and the call is still answered with null.
  if (gtk_window_get_resizable(w.window)) toggle(w.window);
  c.answer(nullptr);
}
void start_dragging(const CommandContext& c, WindowEntry& w) {
  // The current pointer position on the window's own display is used as the press point, with the
  // time of the event being handled.
  auto [x, y] = pointer_position(gtk_widget_get_display(GTK_WIDGET(w.window)));
  gtk_window_begin_move_drag(w.window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  c.answer(nullptr);
}

// Queries of one window.
void current_monitor(const CommandContext& c, WindowEntry& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Before the window is realized there is no GdkWindow and the answer is null.
  c.answer(
      gdk ? monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk))
          : json(nullptr));
}
// The inner and outer commands call the same helpers, so they always answer the same numbers.
void inner_position(const CommandContext& c, WindowEntry& w) { c.answer(position_of(w)); }
void outer_position(const CommandContext& c, WindowEntry& w) { c.answer(position_of(w)); }
void inner_size(const CommandContext& c, WindowEntry& w) { c.answer(size_of(w)); }
void outer_size(const CommandContext& c, WindowEntry& w) { c.answer(size_of(w)); }
void is_always_on_top(const CommandContext& c, WindowEntry& w) {
  c.answer(has_state(w, GDK_WINDOW_STATE_ABOVE));
}
// Answered true whatever the window's settings.
void is_closable(const CommandContext& c, WindowEntry&) { c.answer(true); }
void is_maximizable(const CommandContext& c, WindowEntry&) { c.answer(true); }
void is_minimizable(const CommandContext& c, WindowEntry&) { c.answer(true); }
void is_decorated(const CommandContext& c, WindowEntry& w) {
  c.answer(static_cast<bool>(gtk_window_get_decorated(w.window)));
}
void is_enabled(const CommandContext& c, WindowEntry& w) {
  c.answer(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(w.window))));
}
void is_focused(const CommandContext& c, WindowEntry& w) {
  c.answer(static_cast<bool>(gtk_window_is_active(w.window)));
}
void is_fullscreen(const CommandContext& c, WindowEntry& w) {
  c.answer(has_state(w, GDK_WINDOW_STATE_FULLSCREEN));
}
void is_maximized(const CommandContext& c, WindowEntry& w) {
  c.answer(static_cast<bool>(gtk_window_is_maximized(w.window)));
}
void is_minimized(const CommandContext& c, WindowEntry& w) {
  c.answer(has_state(w, GDK_WINDOW_STATE_ICONIFIED));
}
void is_resizable(const CommandContext& c, WindowEntry& w) {
  c.answer(static_cast<bool>(gtk_window_get_resizable(w.window)));
}
void is_visible(const CommandContext& c, WindowEntry& w) {
  c.answer(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window))));
}
void scale_factor(const CommandContext& c, WindowEntry& w) {
  // Sent as a double, so scale 2 reaches the page as a number, not a boolean or text.
  c.answer(static_cast<double>(scale_of(w)));
}
// No theme is read; every window answers null.
void theme(const CommandContext& c, WindowEntry&) { c.answer(nullptr); }
void title(const CommandContext& c, WindowEntry& w) {
  const char* text = gtk_window_get_title(w.window);
  // A window with no title answers "".
  c.answer(text ? text : "");
}

}  // namespace command

// A table row for `Handler`, which takes the display or one window.
template <auto Handler>
void run(WindowFacility&, const CommandContext& c) {
  // A handler that cannot take a window is compiled into the else branch only, so display commands
  // never look up a window and never fail for a missing one.
  if constexpr (std::is_invocable_v<decltype(Handler), const CommandContext&, WindowEntry&>) {
    WindowEntry* w = c.target_window();
    if (!w) return c.fail("window not found");
    Handler(c, *w);
  } else {
    Handler(c);
  }
}

// #name turns the command into its text: close gives {"close", run<command::close>},, and the
// trailing comma lets the whole list expand into one array.
#define NUVO_WINDOW_COMMAND_ROW(name) {#name, run<command::name>},
constexpr FacilityCommand<WindowFacility> kCommands[] = {
    NUVO_WINDOW_COMMANDS(NUVO_WINDOW_COMMAND_ROW)};
#undef NUVO_WINDOW_COMMAND_ROW

}  // namespace

// Only a first or second press counts (detail 1 or 2), so a triple press does nothing; the flag on
// window stops a second injection from adding another listener.
std::string WindowFacility::page_script() const {
  // A primary press on an element that itself carries data-drag-region (any value but "false")
  // moves the window; a double press asks for the maximised state to be toggled.
  return R"JS((function () {
  if (window.__NUVO_DRAG__) return;
  window.__NUVO_DRAG__ = true;
  document.addEventListener("mousedown", function (e) {
    var el = e.target;
    if (e.button !== 0 || !(e.detail === 1 || e.detail === 2)) return;
    if (!el || !el.hasAttribute || !el.hasAttribute("data-drag-region")) return;
    if (el.getAttribute("data-drag-region") === "false") return;
    e.preventDefault();
    window.__NUVO_IPC__.invoke(e.detail === 2 ? "plugin:window|internal_toggle_maximize"
                                              : "plugin:window|start_dragging", {});
  });
})();)JS";
}

bool WindowFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
