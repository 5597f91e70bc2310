// The commands of the shell's facilities, as pages call them ("plugin:<facility>|<command>").
// The permission check has passed before any of these runs.
#include <clocale>
#include <filesystem>

#include "platform/system_info.hpp"
#include "shell/app_impl.hpp"
#include "shell/facilities.hpp"

namespace nuvo::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Arguments that are not an object, such as null or an array, make every member look absent.
const json* member(const Invoke& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

// A present value of another type gives nullopt, the same as an absent key.
std::optional<std::string> string_arg(const Invoke& call, std::string_view key) {
  const json* v = member(call, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Returns true so a handler can return the answer and report the command as handled; false from
// handle means the name is not this facility's.
bool answer(Invoke& call, json value) {
  call.resolver.resolve(std::move(value));
  return true;
}

// A failure is still a handled command, so this returns true as well.
bool fail(Invoke& call, std::string error) {
  call.resolver.resolve(std::unexpected(std::move(error)));
  return true;
}

// For "get" without a key the text reads "invalid args `key` for command `get`: missing or of the
// wrong type".
bool missing(Invoke& call, std::string_view key) {
  return fail(call, "invalid args `" + std::string(key) + "` for command `" + call.command +
                        "`: missing or of the wrong type");
}

// The window a window command acts on: the one named by "label", else the caller's own.
WindowEntry* target_window(App::Impl& impl, const Invoke& call) {
  // A "label" that names no window gives null; the caller's window is used only when "label" is
  // absent or not a string.
  if (auto label = string_arg(call, "label")) return impl.find(*label);
  return impl.find(call.window_label);
}

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Before the widget is realized there is no GdkWindow, and the empty state makes every flag test
  // false.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // GDK's logical geometry is multiplied by the monitor's scale, so 1280 by 720 at scale 2 answers
  // 2560 by 1440; a monitor without a model gets a null name.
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

}  // namespace

// ---------------------------------------------------------------------------------------------

bool AppInfoFacility::handle(App& app, std::string_view command, Invoke& call) {
  if (command == "version") return answer(call, app.package().version.to_string());
  if (command == "name") return answer(call, app.package().name);
  if (command == "identifier") return answer(call, app.config().identifier);
  // Run from the build tree the program comes from no installer bundle.
  if (command == "bundle_type") return answer(call, nullptr);
  // The WebKit library loaded at run time, not the one built against, gives the major.minor.micro
  // text.
  if (command == "shell_version")
    return answer(call, std::to_string(webkit_get_major_version()) + "." +
                            std::to_string(webkit_get_minor_version()) + "." +
                            std::to_string(webkit_get_micro_version()));
  // Any other name is left for the caller, which treats it as not this facility's.
  return false;
}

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
  App::Impl& impl = app.impl();
  // The display commands come first because they need no window and never answer "window not
  // found".
  if (command == "get_all_windows") return answer(call, app.window_labels());
  if (command == "cursor_position") {
    auto [x, y] = pointer_position(gdk_display_get_default());
    return answer(call, {{"x", x}, {"y", y}});
  }
  if (command == "primary_monitor")
    return answer(call, monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
  if (command == "available_monitors") {
    GdkDisplay* display = gdk_display_get_default();
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return answer(call, list);
  }
  if (command == "monitor_from_point") {
    const json* x = member(call, "x");
    const json* y = member(call, "y");
    // A missing or non-numeric y is also reported under "x", and get<int> truncates 10.7 to 10.
    if (!x || !y || !x->is_number() || !y->is_number()) return missing(call, "x");
    return answer(call, monitor_json(gdk_display_get_monitor_at_point(
                            gdk_display_get_default(), x->get<int>(), y->get<int>())));
  }

  // The target is looked up before the command is known; the list below keeps unknown names
  // returning false even when no window matches.
  WindowEntry* w = target_window(impl, call);
  static constexpr std::string_view known[] = {"close",           "maximize",
                                               "minimize",        "start_dragging",
                                               "toggle_maximize", "internal_toggle_maximize",
                                               "current_monitor", "inner_position",
                                               "inner_size",      "is_always_on_top",
                                               "is_closable",     "is_decorated",
                                               "is_enabled",      "is_focused",
                                               "is_fullscreen",   "is_maximizable",
                                               "is_maximized",    "is_minimizable",
                                               "is_minimized",    "is_resizable",
                                               "is_visible",      "outer_position",
                                               "outer_size",      "scale_factor",
                                               "theme",           "title"};
  // Names outside the list return false here, before a missing window could be reported as a
  // failure.
  if (std::find(std::begin(known), std::end(known), command) == std::end(known)) return false;
  if (!w) return fail(call, "window not found");
  GtkWindow* win = w->window;
  GtkWidget* widget = GTK_WIDGET(win);
  // The scale of the window widget is used for every size and position below.
  const int scale = gtk_widget_get_scale_factor(widget);

  if (command == "close") {
    // Acts like the user's close button, so a delete-event handler may keep the window open; the
    // answer does not wait.
    gtk_window_close(win);
    return answer(call, nullptr);
  }
  if (command == "minimize") {
    gtk_window_iconify(win);
    return answer(call, nullptr);
  }
  if (command == "maximize") {
    gtk_window_maximize(win);
    return answer(call, nullptr);
  }
  if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    // The drag region's double press only maximises windows that the user may resize.
    if (command == "internal_toggle_maximize" && !gtk_window_get_resizable(win))
      return answer(call, nullptr);
    if (gtk_window_is_maximized(win))
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
    return answer(call, nullptr);
  }
  if (command == "start_dragging") {
    // The current pointer position on the window's own display is used as the press point, with
    // the time of the event being handled.
    auto [x, y] = pointer_position(gtk_widget_get_display(widget));
    gtk_window_begin_move_drag(win, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
    return answer(call, nullptr);
  }
  // GNU ?: gives "" when the window has no title.
  if (command == "title") return answer(call, gtk_window_get_title(win) ?: "");
  // Sent as a double, such as 2.0 at scale 2.
  if (command == "scale_factor") return answer(call, static_cast<double>(scale));
  if (command == "is_visible")
    return answer(call, static_cast<bool>(gtk_widget_get_visible(widget)));
  if (command == "is_focused") return answer(call, static_cast<bool>(gtk_window_is_active(win)));
  if (command == "is_decorated")
    return answer(call, static_cast<bool>(gtk_window_get_decorated(win)));
  if (command == "is_resizable")
    return answer(call, static_cast<bool>(gtk_window_get_resizable(win)));
  if (command == "is_maximized")
    return answer(call, static_cast<bool>(gtk_window_is_maximized(win)));
  // The state is a bitmask, so minimised can be set together with maximised.
  if (command == "is_minimized")
    return answer(call, (window_state(win) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_fullscreen")
    return answer(call, (window_state(win) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_always_on_top")
    return answer(call, (window_state(win) & GDK_WINDOW_STATE_ABOVE) != 0);
  if (command == "is_enabled")
    return answer(call, static_cast<bool>(gtk_widget_get_sensitive(widget)));
  // Answered true whatever the window's settings.
  if (command == "is_maximizable" || command == "is_minimizable" || command == "is_closable")
    return answer(call, true);
  if (command == "theme") return answer(call, nullptr);
  // The inner and outer commands share this branch, so they answer the same numbers: 800 by 600
  // logical at scale 2 gives 1600 by 1200.
  if (command == "inner_size" || command == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    return answer(call, {{"width", width * scale}, {"height", height * scale}});
  }
  if (command == "inner_position" || command == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    return answer(call, {{"x", x * scale}, {"y", y * scale}});
  }
  if (command == "current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // A window not yet realized has no GdkWindow, and the answer is null.
    return answer(call, gdk ? monitor_json(gdk_display_get_monitor_at_window(
                                  gtk_widget_get_display(widget), gdk))
                            : json(nullptr));
  }
  return false;
}

bool WebviewFacility::handle(App& app, std::string_view command, Invoke& call) {
  App::Impl& impl = app.impl();
  if (command == "get_all_webviews") {
    json list = json::array();
    for (const auto& w : impl.windows)
      list.push_back({{"label", w.label}, {"windowLabel", w.label}});
    return answer(call, list);
  }
  if (command == "webview_size" || command == "webview_position") {
    WindowEntry* w = target_window(impl, call);
    // A "label" that names no window fails here; the caller's own window is used only without a
    // label.
    if (!w) return fail(call, "web view not found");
    GtkWidget* view = GTK_WIDGET(w->view);
    const int scale = gtk_widget_get_scale_factor(view);
    GtkAllocation area;
    gtk_widget_get_allocation(view, &area);
    // The web view fills its window, so its position inside it is the origin.
    if (command == "webview_position") return answer(call, {{"x", 0}, {"y", 0}});
    // 400 by 300 logical at scale 2 answers 800 by 600.
    return answer(call, {{"width", area.width * scale}, {"height", area.height * scale}});
  }
  // Every name other than the three web-view commands is left to other facilities.
  if (command != "create_webview_window") return false;

  const json* options = member(call, "options");
  if (!options || !options->is_object()) return missing(call, "options");
  // The three readers treat a value of the wrong type as absent, so {"visible": "no"} keeps the
  // fallback true.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = options->find(key);
    if (it == options->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = options->find(key);
    if (it == options->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  auto flag = [&](const char* key, bool fallback) {
    auto it = options->find(key);
    return it != options->end() && it->is_boolean() ? it->get<bool>() : fallback;
  };

  auto label = text("label");
  if (!label || label->empty()) return missing(call, "options.label");
  // The cast to unsigned char keeps isalnum defined for bytes above 127; such bytes and spaces are
  // refused.
  for (char c : *label)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
          c == '_'))
      return fail(call, "window labels may only hold letters, digits, `-`, `/`, `:` and `_`");

  // With no "url" the window opens "index.html" of the local origin.
  std::string url = text("url").value_or("index.html");
  if (url.starts_with("https://") || url.starts_with("http://")) {
    // A remote page, as given.
  } else if (url.find("://") == std::string::npos && !url.starts_with("javascript:") &&
             !url.starts_with("data:") && !url.starts_with("file:")) {
    // "settings.html" becomes local_origin + "/settings.html", and "/a" gets no second slash.
    url = std::string(local_origin) + (url.starts_with('/') ? "" : "/") + url;
  } else {
    // Any other scheme with "://", and the javascript:, data: and file: prefixes, are refused.
    return fail(call, "a web-view window opens only http, https or local pages, not `" + url + "`");
  }

  WindowOptions made{.label = *label,
                     .url = url,
                     .title = text("title").value_or(app.config().product_name),
                     .width = number("width"),
                     .height = number("height"),
                     .center = flag("center", false),
                     .resizable = flag("resizable", true),
                     .decorations = flag("decorations", true),
                     .visible = flag("visible", true),
                     .focus = flag("focus", true)};
  // Only when exactly one side is given is the other filled: height 500 alone gets width 800; with
  // neither given both stay unset.
  if (!made.width != !made.height) {
    if (!made.width) made.width = 800;
    if (!made.height) made.height = 600;
  }
  auto created = impl.create_window(made);
  if (!created) return fail(call, created.error());
  return answer(call, nullptr);
}

bool PathFacility::handle(App&, std::string_view command, Invoke& call) {
  if (command == "join" || command == "resolve") {
    const json* paths = member(call, "paths");
    if (!paths || !paths->is_array()) return missing(call, "paths");
    fs::path joined;
    // /= replaces what was joined when a part is absolute: ["a", "/b"] gives "/b".
    for (const auto& p : *paths) {
      if (!p.is_string()) return missing(call, "paths");
      joined /= p.get<std::string>();
    }
    if (command == "resolve") joined = fs::absolute(joined);
    return answer(call, joined.lexically_normal().string());
  }
  // Returning false leaves this command unanswered here.
  if (command == "resolve_directory") return false;
  // Names not matched above also pass this check, so one without a "path" is answered as
  // missing-path, and one with a path reaches the final false.
  auto path = string_arg(call, "path");
  if (!path) return missing(call, "path");
  fs::path p(*path);
  if (command == "normalize") return answer(call, p.lexically_normal().string());
  if (command == "is_absolute") return answer(call, p.is_absolute());
  if (command == "dirname") return answer(call, p.parent_path().string());
  if (command == "extname") {
    std::string ext = p.extension().string();
    if (ext.empty()) return fail(call, "the path `" + *path + "` has no extension");
    // "x.tar.gz" has the extension ".gz", answered as "gz".
    return answer(call, ext.substr(1));
  }
  if (command == "basename") {
    std::string base = p.filename().string();
    // "report.txt" with ext ".txt" gives "report"; an ext that is not a suffix leaves the name as
    // it is.
    if (auto ext = string_arg(call, "ext"); ext && base.ends_with(*ext))
      base.resize(base.size() - ext->size());
    return answer(call, base);
  }
  return false;
}

bool OsFacility::handle(App&, std::string_view command, Invoke& call) {
  if (command == "platform" || command == "os_type")
    return answer(call, std::string(platform::kTarget.os));
  if (command == "family") return answer(call, "unix");
  if (command == "arch") return answer(call, std::string(platform::kTarget.arch));
  if (command == "exe_extension") return answer(call, "");
  if (command == "version") return answer(call, platform::os_version());
  if (command == "locale") {
    // LC_ALL overrides LANG, so it is read first; an empty value counts as unset, and with neither
    // set the answer is null.
    const char* lang = std::getenv("LC_ALL");
    if (!lang || !*lang) lang = std::getenv("LANG");
    if (!lang || !*lang) return answer(call, nullptr);
    std::string tag(lang);
    // Without a dot the whole value is kept; "de_DE.UTF-8" becomes "de_DE", then "de-DE".
    tag = tag.substr(0, tag.find('.'));
    std::replace(tag.begin(), tag.end(), '_', '-');
    return answer(call, tag);
  }
  return false;
}

bool DialogFacility::handle(App& app, std::string_view command, Invoke& call) {
  App::Impl& impl = app.impl();
  // Without the caller's window the dialog opens with no parent.
  WindowEntry* parent = impl.find(call.window_label);
  if (command == "message" || command == "ask" || command == "confirm") {
    auto text = string_arg(call, "message").value_or("");
    auto title = string_arg(call, "title");
    GtkMessageType type = GTK_MESSAGE_INFO;
    // Any kind other than "warning" or "error" keeps the info type.
    if (auto kind = string_arg(call, "kind")) {
      if (*kind == "warning") type = GTK_MESSAGE_WARNING;
      if (*kind == "error") type = GTK_MESSAGE_ERROR;
    }
    GtkButtonsType buttons = command == "message" ? GTK_BUTTONS_OK
                             : command == "ask"   ? GTK_BUTTONS_YES_NO
                                                  : GTK_BUTTONS_OK_CANCEL;
    // The text goes through "%s", so a message such as "100% done" is shown as written rather than
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent ? parent->window : nullptr, GTK_DIALOG_MODAL,
                                               type, buttons, "%s", text.c_str());
    if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    // gtk_dialog_run blocks in a nested main loop until the user responds, so this call is
    // answered only then.
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (command == "message") return answer(call, nullptr);
    // Yes and OK answer true; No, Cancel and closing the dialog answer false.
    return answer(call, response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
  }
  if (command == "open" || command == "save") {
    const json* options = member(call, "options");
    auto option = [&](const char* key) -> std::optional<std::string> {
      if (!options || !options->is_object()) return std::nullopt;
      auto it = options->find(key);
      return it != options->end() && it->is_string() ? std::optional(it->get<std::string>())
                                                     : std::nullopt;
    };
    bool directory = false;
    // "directory" is read only for "open"; a save dialog ignores it.
    if (options && options->is_object())
      if (auto d = options->find("directory"); d != options->end() && d->is_boolean())
        directory = d->get<bool>();
    GtkFileChooserAction action = command == "save" ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory       ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(option("title").value_or("").c_str(),
                                    parent ? parent->window : nullptr, action, nullptr, nullptr);
    // "defaultPath" sets the starting folder, not a file name.
    if (auto start = option("defaultPath"))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
    json picked = nullptr;
    // Cancelling or closing the chooser leaves the answer null.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        // The name is copied into the JSON before g_free releases GTK's string.
        picked = file;
        g_free(file);
      }
    }
    // The native chooser is a plain GObject, so it is released with unref rather than destroyed.
    g_object_unref(chooser);
    return answer(call, picked);
  }
  return false;
}

bool DeepLinkFacility::handle(App&, std::string_view command, Invoke& call) {
  // Links are read only from a second launch, never from the first one.
  if (command == "get_current") return answer(call, nullptr);
  return false;
}

bool StoreFacility::handle(App&, std::string_view command, Invoke& call) {
  if (command == "load" || command == "get_store") {
    auto path = string_arg(call, "path");
    if (!path) return missing(call, "path");
    // Checking rids_ first keeps one id per path, so loading one path twice answers the same id.
    auto known = rids_.find(*path);
    if (command == "get_store")
      return answer(call, known == rids_.end() ? json(nullptr) : json(known->second));
    if (known != rids_.end()) return answer(call, known->second);
    auto store = stores_->open(*path);
    if (!store) return fail(call, store.error());
    // Ids start at 1 and only grow.
    std::int64_t rid = next_handle_++;
    handles_.emplace(rid, *store);
    rids_.emplace(*path, rid);
    return answer(call, rid);
  }
  const json* rid = member(call, "rid");
  // A rid that is not an integer, such as 1.5 or "1", is reported as missing.
  if (!rid || !rid->is_number_integer()) return missing(call, "rid");
  auto it = handles_.find(rid->get<std::int64_t>());
  if (it == handles_.end()) return fail(call, "no store with resource id " + rid->dump());
  Store& store = *it->second;
  // The key is read once for every store command; those that need it check it below.
  auto key = string_arg(call, "key");
  auto need_key = [&]() { return key.has_value(); };

  if (command == "set") {
    const json* value = member(call, "value");
    // When both are missing the key is named, because it is checked first.
    if (!need_key() || !value) return missing(call, key ? "value" : "key");
    store.set(*key, *value);
    return answer(call, nullptr);
  }
  if (command == "get") {
    if (!need_key()) return missing(call, "key");
    auto value = store.get(*key);
    // The pair [value, found] tells a stored null ([null, true]) from an absent key ([null,
    // false]).
    return answer(call, json::array({value ? *value : json(nullptr), value.has_value()}));
  }
  if (command == "has") {
    if (!need_key()) return missing(call, "key");
    return answer(call, store.has(*key));
  }
  if (command == "delete") {
    if (!need_key()) return missing(call, "key");
    return answer(call, store.remove(*key));
  }
  // "reset" empties the store exactly like "clear".
  if (command == "clear" || command == "reset") {
    store.clear();
    return answer(call, nullptr);
  }
  if (command == "keys") return answer(call, store.keys());
  if (command == "values") return answer(call, store.values());
  if (command == "length") return answer(call, store.length());
  if (command == "entries") {
    json list = json::array();
    for (auto& [k, v] : store.entries()) list.push_back(json::array({k, v}));
    return answer(call, list);
  }
  if (command == "reload") {
    store.reload();
    return answer(call, nullptr);
  }
  if (command == "save") {
    auto saved = store.save();
    // A save error is answered with the store's own text.
    if (!saved) return fail(call, saved.error());
    return answer(call, nullptr);
  }
  // Any other command name is left unanswered here, even after a valid rid.
  return false;
}

}  // namespace nuvo::shell
