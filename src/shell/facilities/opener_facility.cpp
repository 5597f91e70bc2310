/*
 * Page commands that hand a URL to the desktop's default handler or show a file's folder in the
 * file manager, plus a page script that sends outbound link clicks to the same open_url command.
 * kCommands maps each command name to a free function, and handle passes the table, this facility
 * and the call to run_command. A URL is checked against the opener scope of the app context before
 * anything is launched, so a refused URL never reaches GIO's launcher. GIO errors are copied into
 * a string before the GError is freed, and that string becomes the failure text.
 */
#include "shell/facilities/opener_facility.hpp"

#include <gio/gio.h>

#include <filesystem>

#include "shell/facilities/command_table.hpp"

namespace nuvo::shell {
namespace {

void open_url(OpenerFacility&, const CommandContext& c) {
  auto url = c.string_arg("url");
  if (!url) return c.fail("invalid args `url` for command `open_url`");
  // The scope is checked here and again inside open_in_default_browser; this first check gives the
  // page the refusal text unchanged, without the "Failed to open url" prefix.
  if (auto refused = opener_scope_error(c.app.context(), *url)) return c.fail(*refused);
  // A "with" member that is absent or null means the default handler; any other value is refused.
  if (const nlohmann::json* with = c.member("with"); with && !with->is_null())
    return c.fail("opening with a named program is not allowed");
  // On success the URL has only been handed to the default handler; the answer does not wait for
  // that program.
  if (auto opened = open_in_default_browser(c.app.context(), *url); !opened)
    return c.fail(opened.error());
  c.answer(nullptr);
}

// Opens the folder that holds "path" in the default file manager.
void reveal_item_in_dir(OpenerFacility&, const CommandContext& c) {
  auto path = c.string_arg("path");
  std::error_code ec;
  // An exists() error is kept in ec instead of thrown, and exists() then returns false, so an
  // unreadable path is reported as not existing.
  if (!path || !std::filesystem::exists(*path, ec))
    return c.fail("the path to reveal does not exist");
  // absolute() comes first so a bare name still has a parent: with working directory "/home/u",
  // "notes.txt" gives the folder "/home/u".
  std::string folder = std::filesystem::absolute(*path).parent_path().string();
  // g_filename_to_uri returns null for a name it cannot convert; ok is then false with no GError,
  // and the generic message is used.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  GError* error = nullptr;
  bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) {
    // The message is copied before g_clear_error frees the GError that owns it.
    std::string message = error ? error->message : "cannot open the folder";
    g_clear_error(&error);
    return c.fail(message);
  }
  c.answer(nullptr);
}

constexpr FacilityCommand<OpenerFacility> kCommands[] = {
    {"open_url", open_url},
    {"reveal_item_in_dir", reveal_item_in_dir},
};

}  // namespace

// Outside the anonymous namespace so other code can open a URL with the same scope check the page
// command gets.
std::expected<void, std::string> open_in_default_browser(const AppContext& context,
                                                         const std::string& url) {
  if (auto refused = opener_scope_error(context, url)) return std::unexpected(*refused);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "cannot open the URL";
    g_clear_error(&error);
    return std::unexpected("Failed to open url " + url + ": " + message);
  }
  return {};
}

// The window flag makes a repeated injection add no second click listener; same-origin links and
// schemes other than http, https, mailto and tel stay with the page.
std::string OpenerFacility::page_script() const {
  // Links that would open a new browsing context, or that the user asks to open elsewhere, go to
  // the default browser when they leave the page's origin.
  return R"JS((function () {
  if (window.__NUVO_OPENER__) return;
  window.__NUVO_OPENER__ = true;
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (err) { return; }
    if (url.origin === window.location.origin) return;
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.__NUVO_IPC__.invoke("plugin:opener|open_url", { url: url.href });
  });
})();)JS";
}

bool OpenerFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
