/*
 * Builds the permission authority from compiled-in data and answers calls against it.
 * built_in_facility_definitions turns each facility row into allow-/deny- permissions per command
 * plus a "default" set. resolve_permissions parses the capability's window, web-view and URL
 * patterns into grant templates, then a Resolver expands each permission reference recursively
 * into allowed and denied maps keyed "plugin:<facility>|<command>", along with global and
 * per-grant scopes. check_command and opener_allows only read the finished PermissionSet, so the
 * definitions and the resolution must come first.
 */
#include "permissions.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

#include "app_config.hpp"
#include "window_commands.hpp"

namespace nuvo {

namespace {

// ---- Built-in facility data ----

using Names = std::span<const std::string_view>;

// One row of built-in facility data. Command names keep their underscores; only the permission
// names derived from them use hyphens.
struct FacilitySource {
  std::string_view key;
  Names commands;
  Names outside_default;  // commands that the "default" set leaves out
};

// Each name here becomes an "allow-" and a "deny-" permission in its facility. The granted command
// key keeps the original spelling, so "bundle_type" is allowed by "allow-bundle-type" but granted
// as "plugin:app|bundle_type".
constexpr std::string_view kAppCommands[] = {"bundle_type", "identifier", "name", "shell_version",
                                             "version"};
constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenuCommands[] = {"append",
                                              "create_default",
                                              "get",
                                              "insert",
                                              "is_checked",
                                              "is_enabled",
                                              "items",
                                              "new",
                                              "popup",
                                              "prepend",
                                              "remove",
                                              "remove_at",
                                              "set_accelerator",
                                              "set_as_app_menu",
                                              "set_as_help_menu_for_nsapp",
                                              "set_as_window_menu",
                                              "set_as_windows_menu_for_nsapp",
                                              "set_checked",
                                              "set_enabled",
                                              "set_icon",
                                              "set_text",
                                              "text"};
constexpr std::string_view kPathCommands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kTrayCommands[] = {"get_by_id",
                                              "new",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_icon_as_template",
                                              "set_menu",
                                              "set_show_menu_on_left_click",
                                              "set_temp_dir_path",
                                              "set_title",
                                              "set_tooltip",
                                              "set_visible"};
constexpr std::string_view kWebviewCommands[] = {"create_webview_window", "get_all_webviews",
                                                 "internal_toggle_devtools", "webview_position",
                                                 "webview_size"};
// Left out of "core:webview:default", so a capability must name "allow-create-webview-window"
// itself, as kCapabilityPermissions does.
constexpr std::string_view kWebviewOutsideDefault[] = {"create_webview_window"};
// kWindowCommands: window_commands.hpp, shared with the shell's window facility.
// Changing a window needs its own permission; the default set only asks about it.
constexpr std::string_view kWindowOutsideDefault[] = {"close", "maximize", "minimize",
                                                      "start_dragging", "toggle_maximize"};
constexpr std::string_view kDeepLinkCommands[] = {"get_current"};
constexpr std::string_view kDialogCommands[] = {"ask", "confirm", "message", "open", "save"};
constexpr std::string_view kOpenerCommands[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view kOsCommands[] = {"arch",    "exe_extension", "family", "locale",
                                            "os_type", "platform",      "version"};
constexpr std::string_view kStoreCommands[] = {"clear", "delete", "entries", "get",   "get_store",
                                               "has",   "keys",   "length",  "load",  "reload",
                                               "reset", "save",   "set",     "values"};
constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install",
                                                 "install"};

// Each row becomes a facility under its key. The bare "core" facility is added separately and
// holds only its default set. A "core:" prefix is dropped in grant keys, so "core:window" commands
// land under "plugin:window|...".
constexpr FacilitySource kFacilities[] = {
    {"core:app", kAppCommands, {}},
    {"core:event", kEventCommands, {}},
    {"core:image", kImageCommands, {}},
    {"core:menu", kMenuCommands, {}},
    {"core:path", kPathCommands, {}},
    {"core:resources", kResourcesCommands, {}},
    {"core:tray", kTrayCommands, {}},
    {"core:webview", kWebviewCommands, kWebviewOutsideDefault},
    {"core:window", kWindowCommands, kWindowOutsideDefault},
    {"deep-link", kDeepLinkCommands, {}},
    {"dialog", kDialogCommands, {}},
    {"opener", kOpenerCommands, {}},
    {"os", kOsCommands, {}},
    {"store", kStoreCommands, {}},
    {"updater", kUpdaterCommands, {}},
};

// What "core:default" stands for.
constexpr std::string_view kCoreDefaults[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// The URLs that open_url may open without further permissions.
constexpr std::string_view kOpenerDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Resolved in this order. Each reference splits at its last colon: "core:window:allow-close" gives
// facility "core:window" and name "allow-close", while "core:default" gives facility "core" and
// its "default" set.
constexpr std::string_view kCapabilityPermissions[] = {
    "core:default",
    "core:app:default",
    "core:event:default",
    "core:webview:default",
    "core:window:default",
    "core:webview:allow-create-webview-window",
    "core:window:allow-close",
    "core:window:allow-maximize",
    "core:window:allow-minimize",
    "core:window:allow-start-dragging",
    "core:window:allow-toggle-maximize",
    "deep-link:default",
    "dialog:default",
    "opener:default",
    "os:default",
    "store:default",
    "updater:default",
};

// Every grant key starts with this prefix. check_command lets any command without it through, with
// no grants.
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";

// For example, "start_dragging" becomes "start-dragging". Permission names are built from this
// form.
std::string hyphenated(std::string_view command) {
  std::string name(command);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// ---- Text helpers ----

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only ASCII letters; every other byte is kept as it is.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first character must be a letter; after that, letters, digits, "+", "-" and "." are allowed.
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_alpha(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Dot-separated, non-empty DNS labels of letters, digits and hyphens.
bool valid_host(std::string_view host) {
  // An empty host fails. Clamping a missing dot to the end makes the last label end the loop. A
  // leading, trailing or doubled dot yields an empty label and fails, so "a..b" and "a.b." are
  // refused.
  if (host.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty()) return false;
    for (char c : label) {
      if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
    }
    if (dot == host.size()) return true;
    start = dot + 1;
  }
}

// "*" stands for any run of characters, everything else for itself.
bool star_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// ---- Resolution ----

class Resolver {
 public:
  // Keeps references to the definitions and the output set, so both must outlive the resolver.
  // `run` holds one grant template per calling context.
  Resolver(const FacilityDefinitions& definitions, std::vector<CommandGrant> run,
           PermissionSet& out)
      : definitions_(definitions), run_(std::move(run)), out_(out) {}

  // A name found among the facility's permissions is applied directly, even if a set shares that
  // name. Otherwise the name must be a set, whose members are expanded in turn.
  std::expected<void, ResolveError> expand(std::string_view reference) {
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) return fail(reference, "not qualified by a facility");
    const std::string_view facility_key = reference.substr(0, colon);
    const std::string_view name = reference.substr(colon + 1);
    const auto facility = definitions_.find(facility_key);
    if (facility == definitions_.end()) return fail(reference, "no such facility");

    if (const auto permission = facility->second.permissions.find(name);
        permission != facility->second.permissions.end()) {
      apply(facility->second, permission->second);
      return {};
    }
    const auto set = facility->second.sets.find(name);
    if (set == facility->second.sets.end()) return fail(reference, "no such permission");
    // The stack holds only the sets currently being expanded, so only true nesting counts as a
    // cycle. A set reached again through another path, such as "core:app:default" via
    // "core:default" and again directly, is expanded again and appends the same grants a second
    // time.
    if (std::find(stack_.begin(), stack_.end(), reference) != stack_.end()) {
      return fail(reference, "the permission set contains itself");
    }
    stack_.emplace_back(reference);
    for (const std::string& member : set->second.members) {
      // Unqualified members take the set's facility. For example, "allow-close" inside
      // "core:window:default" becomes "core:window:allow-close".
      const std::string qualified =
          member.find(':') == std::string::npos ? std::string(facility_key) + ":" + member : member;
      // On error the stack is not popped, because resolution stops at the first error.
      if (auto expanded = expand(qualified); !expanded) return expanded;
    }
    stack_.pop_back();
    return {};
  }

 private:
  // Every resolution error is reported with what = "permission" and the full reference as its
  // text.
  static std::unexpected<ResolveError> fail(std::string_view reference, std::string reason) {
    return std::unexpected(ResolveError{"permission", std::string(reference), std::move(reason)});
  }

  // The facility name drops "core:". A scope on a permission without commands, like the opener's
  // "allow-default-urls", is merged into that facility's global scope. A scope on a permission
  // with commands gets a fresh id (1, 2, … per resolver), is stored in command_scopes, and is
  // attached to each of its grants.
  void apply(const FacilityDefinition& facility, const PermissionDefinition& permission) {
    const std::string_view key = facility.key;
    const std::string facility_name(key.starts_with(kCorePrefix) ? key.substr(kCorePrefix.size())
                                                                 : key);
    std::optional<std::uint64_t> scope_id;
    if (permission.scope) {
      if (permission.allow.empty() && permission.deny.empty()) {
        FacilityScope& global = out_.global_scopes[facility_name];
        global.allow.insert(global.allow.end(), permission.scope->allow.begin(),
                            permission.scope->allow.end());
        global.deny.insert(global.deny.end(), permission.scope->deny.begin(),
                           permission.scope->deny.end());
      } else {
        scope_id = next_scope_id_++;
        out_.command_scopes.emplace(*scope_id, *permission.scope);
      }
    }
    // For each command, appends one copy of every run_ template under
    // "plugin:<facility>|<command>". A local context plus two remote patterns therefore gives
    // three grants per command.
    const auto grant = [&](CommandGrants& grants, const std::vector<std::string>& commands) {
      for (const std::string& command : commands) {
        std::string key(kPluginPrefix);
        key.append(facility_name).append("|").append(command);
        std::vector<CommandGrant>& list = grants[key];
        for (const CommandGrant& templ : run_) {
          list.push_back(templ);
          list.back().scope_id = scope_id;
        }
      }
    };
    grant(out_.allowed, permission.allow);
    grant(out_.denied, permission.deny);
  }

  // References are held, not copied; the caller owns both.
  const FacilityDefinitions& definitions_;
  const std::vector<CommandGrant> run_;  // one grant per context, in order
  PermissionSet& out_;
  std::vector<std::string> stack_;  // the sets being expanded, to catch a cycle
  std::uint64_t next_scope_id_ = 1;
};

// True when any pattern in the list matches; an empty list matches nothing.
bool any_matches(const std::vector<WindowPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const WindowPattern& p) { return p.matches(label); });
}

// A grant without a remote pattern serves only local calls, and one with a remote pattern serves
// only non-local calls whose URL it matches. The labels must then match the grant's web-view
// patterns or its window patterns.
bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const CallingContext& calling) {
  if (grant.remote.has_value() == calling.local) return false;
  if (grant.remote && !grant.remote->matches(calling.url)) return false;
  return any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label);
}

// Entries that are not objects, or lack a string "url", are skipped. Matching uses star_match, so
// only "*" is special.
bool any_url_entry_matches(const std::vector<nlohmann::json>& entries, std::string_view url) {
  return std::any_of(entries.begin(), entries.end(), [&](const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    const auto pattern = entry.find("url");
    return pattern != entry.end() && pattern->is_string() &&
           star_match(pattern->get_ref<const std::string&>(), url);
  });
}

}  // namespace

// ---- WindowPattern ----

std::expected<WindowPattern, std::string> WindowPattern::parse(std::string_view pattern) {
  // Glob syntax: "*" is any run, "?" is any one character, and "[...]" or "[!...]" is a class of
  // single characters or ranges. Every other character stands for itself. The source text is kept
  // as written.
  WindowPattern out;
  out.source_ = std::string(pattern);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    Token token{};
    if (c == '*') {
      // A run of stars is one star.
      if (!out.tokens_.empty() && out.tokens_.back().kind == Token::Kind::any_run) continue;
      token.kind = Token::Kind::any_run;
    } else if (c == '?') {
      token.kind = Token::Kind::any_one;
    } else if (c == '[') {
      token.kind = Token::Kind::char_class;
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        token.negated = true;
        ++j;
      }
      const std::size_t first = j;
      // A "]" right after the opening (or "!") is a member, so "[]]" means "]".
      while (j < pattern.size() && (pattern[j] != ']' || j == first)) {
        char low = pattern[j];
        char high = low;
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          high = pattern[j + 2];
          // Bytes compare as plain char, so the order depends on char's signedness for bytes above
          // 127.
          if (high < low) return std::unexpected("reversed range in a character class");
          j += 2;
        }
        token.ranges.emplace_back(low, high);
        ++j;
      }
      // Reached when the text ends before a closing "]"; the whole pattern is refused.
      if (j >= pattern.size()) return std::unexpected("unclosed character class");
      i = j;
    } else {
      token.kind = Token::Kind::literal;
      token.literal = c;
    }
    out.tokens_.push_back(std::move(token));
  }
  return out;
}

// Same last-star backtracking as star_match, with tokens in place of pattern characters. An empty
// pattern matches only an empty label.
bool WindowPattern::matches(std::string_view label) const {
  const auto one = [](const Token& token, char c) {
    switch (token.kind) {
      case Token::Kind::literal:
        return token.literal == c;
      case Token::Kind::any_one:
        return true;
      case Token::Kind::char_class: {
        const bool in = std::any_of(token.ranges.begin(), token.ranges.end(),
                                    [c](const auto& r) { return r.first <= c && c <= r.second; });
        return in != token.negated;
      }
      case Token::Kind::any_run:
        break;
    }
    return false;
  };
  // Every token but the star takes exactly one character, so backtracking to the last star is
  // enough.
  std::size_t t = 0;
  std::size_t s = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_s = 0;
  while (s < label.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) {
      star = t++;
      star_s = s;
    } else if (t < tokens_.size() && one(tokens_[t], label[s])) {
      ++t;
      ++s;
    } else if (star != std::string_view::npos) {
      t = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) ++t;
  return t == tokens_.size();
}

// ---- UrlPattern ----

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view pattern) {
  const std::size_t separator = pattern.find("://");
  if (separator == std::string_view::npos) return std::unexpected("no \"://\" after the scheme");
  const std::string_view scheme = pattern.substr(0, separator);
  if (!valid_scheme(scheme)) return std::unexpected("invalid scheme");
  std::string_view host = pattern.substr(separator + 3);
  UrlPattern out;
  out.source_ = std::string(pattern);
  out.scheme_ = lowered(scheme);
  if (host.starts_with("*.")) {
    out.subdomains_ = true;
    host.remove_prefix(2);
  }
  if (!valid_host(host)) {
    return std::unexpected(
        "the host must be DNS labels, optionally after \"*.\", and nothing else");
  }
  out.host_ = lowered(host);
  return out;
}

bool UrlPattern::matches(std::string_view url) const {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || lowered(url.substr(0, colon)) != scheme_) return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (const std::size_t port = authority.rfind(':'); port != std::string_view::npos) {
    const std::string_view digits = authority.substr(port + 1);
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) return false;
    host = authority.substr(0, port);
  }
  // An IP literal, a percent-encoded or otherwise unusual host is never one of ours.
  if (!valid_host(host)) return false;
  // With host_ "example.com" (11 characters), "a.example.com" (13) passes: 13 > 12, it ends with
  // the domain, and character 1 is '.'.
  const std::string page_host = lowered(host);
  if (!subdomains_) return page_host == host_;
  // At least one whole label in front of the domain: "a.example.com", not "example.com" or
  // "evil-example.com".
  return page_host.size() > host_.size() + 1 && page_host.ends_with(host_) &&
         page_host[page_host.size() - host_.size() - 1] == '.';
}

// ---- Built-in data ----

FacilityDefinitions built_in_facility_definitions() {
  // The "core" facility comes first, with only its default set. Each row of kFacilities then adds
  // its commands, allow-/deny- permissions and a default set of unqualified "allow-" names, less
  // those in outside_default.
  FacilityDefinitions definitions;

  FacilityDefinition core;
  core.key = "core";
  core.sets["default"] = {"default", {std::begin(kCoreDefaults), std::end(kCoreDefaults)}};
  definitions.emplace(core.key, std::move(core));

  for (const FacilitySource& source : kFacilities) {
    FacilityDefinition facility;
    facility.key = std::string(source.key);
    PermissionSetDefinition defaults{"default", {}};
    for (const std::string_view command : source.commands) {
      facility.commands.emplace_back(command);
      const std::string allow = "allow-" + hyphenated(command);
      const std::string deny = "deny-" + hyphenated(command);
      facility.permissions[allow] = {allow, {std::string(command)}, {}, std::nullopt};
      facility.permissions[deny] = {deny, {}, {std::string(command)}, std::nullopt};
      if (std::find(source.outside_default.begin(), source.outside_default.end(), command) ==
          source.outside_default.end()) {
        defaults.members.push_back(allow);
      }
    }
    // The opener alone gets a scope-only permission. Because it carries no commands, apply merges
    // its URL entries into the global scope that opener_allows reads.
    if (facility.key == "opener") {
      FacilityScope urls;
      for (const std::string_view url : kOpenerDefaultUrls) {
        urls.allow.push_back({{"url", std::string(url)}});
      }
      facility.permissions["allow-default-urls"] = {"allow-default-urls", {}, {}, std::move(urls)};
      defaults.members.emplace_back("allow-default-urls");
    }
    facility.sets["default"] = std::move(defaults);
    definitions.emplace(facility.key, std::move(facility));
  }
  return definitions;
}

// Names no web views, so grants match by window label only: "main", or any label starting with
// "plugin-". Local calls are allowed, and so are pages under subdomains of `maker_domain` over
// https or ws.
Capability built_in_capability(std::string_view maker_domain) {
  Capability capability;
  capability.identifier = "default";
  capability.description =
      "The main window and the plugin windows, on the local page and on "
      "the maker's HTTPS pages";
  capability.windows = {"main", "plugin-*"};
  capability.local = true;
  capability.remote = {"https://*." + std::string(maker_domain),
                       "ws://*." + std::string(maker_domain)};
  capability.permissions.assign(std::begin(kCapabilityPermissions),
                                std::end(kCapabilityPermissions));
  return capability;
}

// The patterns become one template. The run holds the local copy first, if any, then one copy per
// remote pattern. Each reference is then expanded in order, and the first parse or resolution
// error is returned.
std::expected<PermissionSet, ResolveError> resolve_permissions(
    const Capability& capability, const FacilityDefinitions& definitions) {
  // Every pattern is parsed once; each grant gets its own copy.
  CommandGrant templ;
  for (const std::string& text : capability.windows) {
    auto pattern = WindowPattern::parse(text);
    if (!pattern)
      return std::unexpected(ResolveError{"window label pattern", text, pattern.error()});
    templ.windows.push_back(*std::move(pattern));
  }
  for (const std::string& text : capability.webviews) {
    auto pattern = WindowPattern::parse(text);
    if (!pattern) {
      return std::unexpected(ResolveError{"web-view label pattern", text, pattern.error()});
    }
    templ.webviews.push_back(*std::move(pattern));
  }
  std::vector<CommandGrant> run;
  // Without `local`, no grant serves local calls, so grant_matches refuses every local call.
  if (capability.local) run.push_back(templ);
  for (const std::string& text : capability.remote) {
    auto pattern = UrlPattern::parse(text);
    if (!pattern) return std::unexpected(ResolveError{"remote URL pattern", text, pattern.error()});
    run.push_back(templ);
    run.back().remote = *std::move(pattern);
  }

  PermissionSet set;
  Resolver resolver(definitions, std::move(run), set);
  for (const std::string& reference : capability.permissions) {
    if (auto expanded = resolver.expand(reference); !expanded) {
      return std::unexpected(std::move(expanded).error());
    }
  }
  return set;
}

// Converts a resolution error into BuiltInConstantError, printing the failing kind, its text and
// `where` on standard error.
std::expected<PermissionSet, BuiltInConstantError> built_in_permission_set(
    const Capability& capability, const FacilityDefinitions& definitions,
    std::source_location where) {
  auto set = resolve_permissions(capability, definitions);
  if (!set) {
    return std::unexpected(built_in_constant_error(set.error().what, set.error().text, where));
  }
  return *std::move(set);
}

// ---- The checks ----

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Deny is checked first: any matching deny refuses, even when an allow would also match. Otherwise
// every matching allow grant is returned as a pointer into `set`. These pointers stay valid only
// while the set is unchanged, and their scope_id leads to command_scopes.
std::expected<std::vector<const CommandGrant*>, std::string> check_command(
    const PermissionSet& set, std::string_view command, std::string_view window_label,
    std::string_view webview_label, const CallingContext& calling) {
  std::vector<const CommandGrant*> matching;
  // An empty success here means the command is not an ACL-checked plugin command, not that it has
  // no grants.
  if (!command.starts_with(kPluginPrefix)) return matching;

  if (const auto denied = set.denied.find(command); denied != set.denied.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (grant_matches(grant, window_label, webview_label, calling)) {
        return std::unexpected(acl_refusal(command));
      }
    }
  }
  const auto allowed = set.allowed.find(command);
  if (allowed == set.allowed.end()) return std::unexpected(acl_refusal(command));
  for (const CommandGrant& grant : allowed->second) {
    if (grant_matches(grant, window_label, webview_label, calling)) matching.push_back(&grant);
  }
  if (matching.empty()) return std::unexpected(acl_refusal(command));
  return matching;
}

std::string opener_refusal(std::string_view url) {
  return "Not allowed to open url " + std::string(url);
}

std::expected<void, std::string> opener_allows(const PermissionSet& set, std::string_view url) {
  const auto scope = set.global_scopes.find("opener");
  if (scope == set.global_scopes.end() || any_url_entry_matches(scope->second.deny, url) ||
      !any_url_entry_matches(scope->second.allow, url)) {
    return std::unexpected(opener_refusal(url));
  }
  return {};
}

}  // namespace nuvo
