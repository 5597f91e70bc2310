// The program's permission set: which facility commands ("plugin:<facility>|<command>") a page may
// call, from which windows and from which pages, and the URLs the opener may open.
//
// Everything here is data and pure logic: no GTK, no I/O. The set is resolved once from
// compiled-in constants while the application context is built and is read-only afterwards, so
// any thread may read it.
//
// The shell uses three functions:
//   check_command(set, command, window_label, webview_label, calling)  before every facility call
//   opener_allows(set, url)                                            before open_url opens a URL
//   (both answer the exact error text the page sees)
// and build_app_context() fills AppContext::permissions with built_in_permission_set().
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "built_in_constant.hpp"

namespace nuvo {

// A file-name-style wildcard pattern over window and web-view labels: "*" any run of characters
// (also none), "?" one character, "[abc]", "[a-z]" and "[!abc]" one character of (or not of) a
// class. Matching is case-sensitive and covers the whole label.
class WindowPattern {
 public:
  // Fails on an unclosed or empty character class.
  static std::expected<WindowPattern, std::string> parse(std::string_view pattern);

  [[nodiscard]] bool matches(std::string_view label) const;
  [[nodiscard]] const std::string& source() const { return source_; }

  struct Token {
    enum class Kind { literal, any_one, any_run, char_class } kind;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;  // inclusive; single characters as (c, c)
  };

 private:
  std::string source_;
  std::vector<Token> tokens_;
};

// A remote-page URL pattern in the constructor-string form, limited to a scheme and a host:
// "https://*.example.com" (every subdomain of example.com, at any depth, but not example.com
// itself) or "https://example.com" (that host only). Port, path, query and fragment of the page
// URL may be anything.
class UrlPattern {
 public:
  // Fails on anything but "<scheme>://<host>" or "<scheme>://*.<host>".
  static std::expected<UrlPattern, std::string> parse(std::string_view pattern);

  // `url` is the calling page's URL or origin, e.g. "https://a.example.com:8443/x". A URL
  // without an authority, or with a host that is not plain DNS labels, never matches.
  [[nodiscard]] bool matches(std::string_view url) const;
  [[nodiscard]] const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::string scheme_;  // lower case
  std::string host_;    // lower case; the domain under the "*." when subdomains_ is set
  bool subdomains_ = false;
};

// One way a command may be called.
struct CommandGrant {
  std::optional<UrlPattern> remote;  // none: the program's own (local) page
  std::vector<WindowPattern> windows;
  std::vector<WindowPattern> webviews;
  std::optional<std::uint64_t> scope_id;  // into PermissionSet::command_scopes

  [[nodiscard]] bool is_local() const { return !remote.has_value(); }
};

// A facility's scope: the values that its commands consult (the opener's {"url": pattern}).
struct FacilityScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// What the capability resolves to.
struct PermissionSet {
  CommandGrants allowed;  // by command key, in byte order of the key
  CommandGrants denied;
  std::map<std::uint64_t, FacilityScope> command_scopes;
  std::map<std::string, FacilityScope, std::less<>> global_scopes;  // by facility name
  // The program's own commands carry no permissions; the shell leaves them to the origin rule.
  bool own_commands_declared = false;
};

// ---- The definitions the set is resolved from ----

// A permission of one facility: the commands it allows or denies, and optionally a scope.
struct PermissionDefinition {
  std::string identifier;  // "allow-close"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<FacilityScope> scope;
};

// A named group of permissions. A member without a colon names a permission or set of the same
// facility ("allow-close"); one with a colon is qualified ("core:window:default").
struct PermissionSetDefinition {
  std::string identifier;  // "default"
  std::vector<std::string> members;
};

struct FacilityDefinition {
  std::string key;  // "core:window", "opener"
  std::vector<std::string> commands;
  std::map<std::string, PermissionDefinition, std::less<>> permissions;
  std::map<std::string, PermissionSetDefinition, std::less<>> sets;
};

using FacilityDefinitions = std::map<std::string, FacilityDefinition, std::less<>>;

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;      // window label patterns
  std::vector<std::string> webviews;     // web-view label patterns
  bool local = true;                     // granted to the program's own page
  std::vector<std::string> remote;       // remote URL patterns
  std::vector<std::string> permissions;  // "<facility key>:<permission or set>"
};

// The shell's definitions for its 16 facilities: for every command an "allow-" and a "deny-"
// permission (command name with hyphens for underscores) and a "default" set.
FacilityDefinitions built_in_facility_definitions();

// The program's one capability; its remote patterns cover every subdomain of `maker_domain`
// over https and ws.
Capability built_in_capability(std::string_view maker_domain);

struct ResolveError {
  std::string what;  // "window label pattern", "remote URL pattern", "permission"
  std::string text;  // the offending constant
  std::string reason;
};

// Expands the capability's permissions (sets recursively) against `definitions`. Every permission
// reference that allows a command appends one grant per context to its key: local first, then one
// per remote pattern in the capability's order. A permission with a scope but no commands adds
// to its facility's global scope; one with both gets a command scope that its grants name.
std::expected<PermissionSet, ResolveError> resolve_permissions(
    const Capability& capability, const FacilityDefinitions& definitions);

// resolve_permissions over built-in constants: a failure is a defect of the build, reported as a
// BuiltInConstantError that names `where`.
std::expected<PermissionSet, BuiltInConstantError> built_in_permission_set(
    const Capability& capability, const FacilityDefinitions& definitions,
    std::source_location where = std::source_location::current());

// ---- The checks ----

// Where a call comes from: the program's own page, or a remote page with its URL (or origin).
struct CallingContext {
  bool local = true;
  std::string url;  // remote only

  static CallingContext local_page() { return {true, {}}; }
  static CallingContext remote_page(std::string url) { return {false, std::move(url)}; }
};

// "Command " + command + " not allowed by ACL"
std::string acl_refusal(std::string_view command);

// Decides one call. A name that does not begin with "plugin:" is the program's own command, which
// this set does not cover: it passes with no grants. Otherwise a matching denied grant refuses, an
// absent key refuses, and the call passes with the grants whose context matches the caller and
// whose web-view pattern matches `webview_label` or window pattern matches `window_label`; none
// refuses. The error is the text the page's call fails with (acl_refusal).
std::expected<std::vector<const CommandGrant*>, std::string> check_command(
    const PermissionSet& set, std::string_view command, std::string_view window_label,
    std::string_view webview_label, const CallingContext& calling);

// "Not allowed to open url " + url
std::string opener_refusal(std::string_view url);

// Whether open_url may open `url`: it must match the "url" of an allow entry of the opener's
// global scope ("*" any text, everything else literal, whole text) and of no deny entry. The
// error is the text the page's call fails with (opener_refusal).
std::expected<void, std::string> opener_allows(const PermissionSet& set, std::string_view url);

}  // namespace nuvo
