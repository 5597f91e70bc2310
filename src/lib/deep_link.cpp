#include "lib/deep_link.hpp"

#include <iostream>

#include "commands/auth/auth.hpp"
#include "platform/url.hpp"

namespace nuvo {
namespace {

std::optional<std::string> first_query_value(const platform::Url& url, std::string_view key) {
  if (!url.query) return std::nullopt;
  for (auto& [name, value] : platform::parse_form_urlencoded(*url.query))
    if (name == key) return value;
  return std::nullopt;
}

}  // namespace

std::optional<DeepLinkAction> handle_deep_link(const platform::Url& url) {
  // The scheme is fixed here, not read from the configuration's list.
  if (url.scheme != "nuvo" || !url.host) return std::nullopt;
  if (*url.host == "connect") {
    auto id = first_query_value(url, "pluginId");
    if (!id) return std::nullopt;
    return DeepLinkAction{DeepLinkAction::Kind::connect, std::move(*id)};
  }
  if (*url.host == "auth") {
    auto token = first_query_value(url, "token");
    if (!token) return std::nullopt;
    // A token that cannot be kept is dropped: the page must not believe it is signed in. The
    // user who just signed in in the browser would otherwise see nothing happen and not know why.
    if (auto kept = set_access_token(*token); !kept) {
      std::cerr << "The sign-in could not be kept: " << kept.error() << '\n';
      return std::nullopt;
    }
    return DeepLinkAction{DeepLinkAction::Kind::auth, std::move(*token)};
  }
  return std::nullopt;
}

void second_instance_callback(shell::App& app, const std::vector<std::string>& args,
                              const std::string& cwd) {
  handle_second_instance(app, args, cwd);
}

void handle_second_instance(shell::App& app, const std::vector<std::string>& args,
                            const std::string&) {
  if (app.show_window("main")) app.focus_window("main");
  if (args.size() < 2) return;
  auto url = platform::parse_url(args[1]);
  if (!url) return;
  auto action = handle_deep_link(*url);
  if (!action) return;
  switch (action->kind) {
    case DeepLinkAction::Kind::auth:
      app.emit("auth:success", action->value);
      break;
    case DeepLinkAction::Kind::connect:
      app.emit("plugin:connect", action->value);
      break;
  }
}

}  // namespace nuvo
