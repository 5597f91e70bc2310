/*
 * Page commands about web views: listing them, reporting one's size or position, and opening a new
 * window with its own web view from page options. Each window entry has one view, so a web view is
 * named by its window's label. create_webview_window checks the label and URL, fills WindowOptions
 * with defaults and passes them to create_window on the app's implementation, whose error becomes
 * the failure text.
 */
#include "shell/facilities/webview_facility.hpp"

#include <cctype>

#include "shell/facilities/command_table.hpp"

namespace nuvo::shell {
namespace {

using nlohmann::json;

void get_all_webviews(WebviewFacility&, const CommandContext& c) {
  json list = json::array();
  for (const auto& w : c.impl.windows)
    list.push_back({{"label", w.label}, {"windowLabel", w.label}});
  c.answer(list);
}

// "webview_size" and "webview_position" of the web view named by "label", else the caller's.
void webview_geometry(WebviewFacility&, const CommandContext& c) {
  WindowEntry* w = c.target_window();
  if (!w) return c.fail("web view not found");
  GtkWidget* view = GTK_WIDGET(w->view);
  // The allocation is in logical units and is multiplied by the scale: 400 by 300 at scale 2
  // answers 800 by 600.
  const int scale = gtk_widget_get_scale_factor(view);
  GtkAllocation area;
  gtk_widget_get_allocation(view, &area);
  // The web view fills its window, so its position inside it is the origin.
  if (c.command == "webview_position") return c.answer({{"x", 0}, {"y", 0}});
  c.answer({{"width", area.width * scale}, {"height", area.height * scale}});
}

void create_webview_window(WebviewFacility&, const CommandContext& c) {
  const json* options = c.member("options");
  if (!options || !options->is_object()) return c.missing("options");
  // The three readers treat a value of the wrong type as absent, so {"width": "800"} leaves width
  // unset.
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
  if (!label || label->empty()) return c.missing("options.label");
  // The cast to unsigned char keeps isalnum defined for bytes above 127; such bytes and spaces are
  // refused.
  for (char ch : *label)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '/' || ch == ':' ||
          ch == '_'))
      return c.fail("window labels may only hold letters, digits, `-`, `/`, `:` and `_`");

  // With no "url" the window opens "index.html" of the local origin.
  std::string url = text("url").value_or("index.html");
  if (url.starts_with("https://") || url.starts_with("http://")) {
    // A remote page, as given.
  } else if (url.find("://") == std::string::npos && !url.starts_with("javascript:") &&
             !url.starts_with("data:") && !url.starts_with("file:")) {
    // Text with no "://" and no javascript:, data: or file: prefix becomes a local page:
    // "settings.html" gives local_origin + "/settings.html", and "/a" gets no second slash.
    url = std::string(local_origin) + (url.starts_with('/') ? "" : "/") + url;
  } else {
    // Any other scheme with "://", and the three refused prefixes, end here.
    return c.fail("a web-view window opens only http, https or local pages, not `" + url + "`");
  }

  WindowOptions made{.label = *label,
                     .url = url,
                     .title = text("title").value_or(c.app.config().product_name),
                     .width = number("width"),
                     .height = number("height"),
                     .center = flag("center", false),
                     .resizable = flag("resizable", true),
                     .decorations = flag("decorations", true),
                     .visible = flag("visible", true),
                     .focus = flag("focus", true)};
  // Only when exactly one side is given is the other filled: width 1024 alone gets height 600.
  // With neither given both stay unset.
  if (!made.width != !made.height) {
    if (!made.width) made.width = 800;
    if (!made.height) made.height = 600;
  }
  auto created = c.impl.create_window(made);
  if (!created) return c.fail(created.error());
  c.answer(nullptr);
}

// "internal_toggle_devtools" is granted but not offered.
constexpr FacilityCommand<WebviewFacility> kCommands[] = {
    {"get_all_webviews", get_all_webviews},
    {"webview_size", webview_geometry},
    {"webview_position", webview_geometry},
    {"create_webview_window", create_webview_window},
};

}  // namespace

bool WebviewFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
