// A window opened on the local page keeps showing it. The page is the program's only way to be
// used and the window has no browser frame around it (no address bar, no way back), so a link or
// a script that sent the window elsewhere would strand the user on a remote page. Such a
// navigation is refused and a web link goes to the default browser instead; so does a request
// for a new window. Frames inside the page (a plugin's own page) navigate freely.
#include <glib.h>

#include <iostream>
#include <string_view>

#include "shell/app_impl.hpp"

namespace nuvo::shell {
namespace {

struct UriParts {
  std::string scheme, host;
};

UriParts parts_of(const char* uri) {
  UriParts parts;
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed) return parts;
  if (const char* scheme = g_uri_get_scheme(parsed)) parts.scheme = scheme;
  if (const char* host = g_uri_get_host(parsed)) parts.host = host;
  g_uri_unref(parsed);
  return parts;
}

bool is_local_page(const char* uri) {
  const UriParts parts = parts_of(uri);
  return std::string_view(local_origin) == parts.scheme + "://" + parts.host;
}

// Web links go to the default browser; anything else (file, data, about) is only refused.
void hand_to_browser(App::Impl& impl, const char* uri) {
  const UriParts parts = parts_of(uri);
  if (parts.scheme != "http" && parts.scheme != "https") return;
  if (auto opened = open_in_default_browser(impl.context, uri); !opened)
    std::cerr << "Cannot hand a link to the default browser: " << opened.error() << '\n';
}

// A navigation's own policy check cannot tell the window's frame from the frames inside it (a
// plugin's page must load there), its response's can: the window's own document is refused
// before anything of it is shown, and the page that was shown stays, untouched.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!uri || is_local_page(uri)) return FALSE;
    const std::string target = uri;
    webkit_policy_decision_ignore(decision);
    hand_to_browser(impl, target.c_str());
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  webkit_policy_decision_ignore(decision);
  hand_to_browser(impl, target.c_str());
  return TRUE;
}

// A script's window.open asks for the new view directly, without a policy check; nothing is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri) hand_to_browser(*static_cast<App::Impl*>(data), uri);
  return nullptr;
}

}  // namespace

void keep_local_page(App::Impl& impl, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &impl);
}

bool shows_local_page(const std::string& url) { return is_local_page(url.c_str()); }

}  // namespace nuvo::shell
