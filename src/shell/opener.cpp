/*
 * Serves the opener commands from the page: the injected script turns clicks on cross-origin links
 * meant for a new context into open_url calls, and handle answers open_url and reveal_item_in_dir
 * through the call's resolver. open_url is checked against the opener scope and refuses a named
 * program before the default handler for the URL is launched; reveal_item_in_dir opens the folder
 * that holds an existing path. Every failure resolves with an error message, and handle returns
 * false only for commands it does not know.
 */
#include <gio/gio.h>

#include <filesystem>

#include "shell/app_impl.hpp"
#include "shell/facilities.hpp"

namespace nuvo::shell {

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
  // Yields the string argument under key, or nothing when args is not an object, lacks the key, or
  // holds a non-string there.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (it == call.args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (command == "open_url") {
    auto url = text("url");
    if (!url) {
      call.resolver.resolve(std::unexpected("invalid args `url` for command `open_url`"));
      return true;
    }
    if (auto refused = opener_scope_error(app.context(), *url)) {
      call.resolver.resolve(std::unexpected(*refused));
      return true;
    }
    // Any non-null with, even an empty string, is refused; an absent or null one leaves the choice
    // to the default handler.
    if (auto with = call.args.is_object() ? call.args.find("with") : call.args.end();
        with != call.args.end() && !with->is_null()) {
      call.resolver.resolve(std::unexpected("opening with a named program is not allowed"));
      return true;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      std::string message = error ? error->message : "cannot open the URL";
      g_clear_error(&error);
      call.resolver.resolve(std::unexpected("Failed to open url " + *url + ": " + message));
      return true;
    }
    call.resolver.resolve(nlohmann::json(nullptr));
    return true;
  }
  if (command == "reveal_item_in_dir") {
    auto path = text("path");
    std::error_code ec;
    if (!path || !std::filesystem::exists(*path, ec)) {
      call.resolver.resolve(std::unexpected("the path to reveal does not exist"));
      return true;
    }
    // absolute resolves a relative path against the current directory, so for a path a/b.txt the
    // folder opened is the current directory's a.
    std::string folder = std::filesystem::absolute(*path).parent_path().string();
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    GError* error = nullptr;
    // A folder GLib cannot turn into a URI leaves uri null; ok is then false with no error set, so
    // the fallback message is used.
    bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!ok) {
      std::string message = error ? error->message : "cannot open the folder";
      g_clear_error(&error);
      call.resolver.resolve(std::unexpected(message));
      return true;
    }
    call.resolver.resolve(nlohmann::json(nullptr));
    return true;
  }
  return false;
}

}  // namespace nuvo::shell
