/*
 * Tests the permission set resolved from the built-in capability and facility definitions, the
 * per-call decision of check_command, the opener URL scope, and the parsers for window-label and
 * URL patterns. Most tests share one set for the "localhost" maker domain through resolved(), a
 * function-local static built on first use. Tests that need another capability or altered
 * definitions build their own through resolve_permissions or built_in_permission_set. Grants are
 * keyed "plugin:<facility>|<command>", and each carries window patterns, an optional remote URL
 * pattern (absent for the local page) and an optional scope id. Refusals are checked by their
 * exact error texts.
 */
#include "permissions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app_config.hpp"

namespace nuvo {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The set for the default maker's domain, resolved once for the whole file.
const PermissionSet& resolved() {
  // value() throws if resolution fails, so a broken built-in set fails the first test that calls
  // resolved().
  static const PermissionSet set =
      built_in_permission_set(built_in_capability("localhost"), built_in_facility_definitions())
          .value();
  return set;
}

// Takes the text between "plugin:" and '|'. For "plugin:window|minimize" the start is 7 and '|'
// sits at 13, so the length is 6 and the result is "window".
std::string facility_of(const std::string& key) {
  return key.substr(std::string("plugin:").size(), key.find('|') - std::string("plugin:").size());
}

// Pattern texts, so grants can be compared with list matchers.
std::vector<std::string> sources(const std::vector<WindowPattern>& patterns) {
  std::vector<std::string> out;
  for (const WindowPattern& p : patterns) out.push_back(p.source());
  return out;
}

// "local" or the grant's URL pattern.
std::string context_of(const CommandGrant& grant) {
  // Lets a list of grants be compared as plain strings.
  return grant.is_local() ? "local" : grant.remote->source();
}

// 125 keys carry 492 grants: 86 keys with 3 grants and 39 with 6 give 258 + 234 = 492, so keys are
// only granted in whole runs of three. Map order puts "plugin:app|bundle_type" first and
// "plugin:window|toggle_maximize" last. The built-in capability denies nothing, adds no
// per-command scope and declares none of the program's own commands.
TEST(PermissionSet, HasTheResolvedCounts) {
  const PermissionSet& set = resolved();
  std::size_t grants = 0;
  std::map<std::size_t, int> keys_by_grant_count;
  for (const auto& [key, list] : set.allowed) {
    grants += list.size();
    ++keys_by_grant_count[list.size()];
  }
  EXPECT_EQ(set.allowed.size(), 125u);
  EXPECT_EQ(grants, 492u);
  EXPECT_EQ(keys_by_grant_count, (std::map<std::size_t, int>{{3, 86}, {6, 39}}));
  ASSERT_FALSE(set.allowed.empty());
  EXPECT_EQ(set.allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(set.allowed.rbegin()->first, "plugin:window|toggle_maximize");
  EXPECT_TRUE(set.denied.empty());
  EXPECT_TRUE(set.command_scopes.empty());
  EXPECT_FALSE(set.own_commands_declared);
}

// The per-facility counts add up to all 125 keys: 5+1+5+4+5+22+2+7+8+1+14+11+4+5+31 = 125.
TEST(PermissionSet, CountsKeysByFacility) {
  std::map<std::string, int> by_facility;
  for (const auto& [key, list] : resolved().allowed) ++by_facility[facility_of(key)];
  const std::map<std::string, int> expected = {
      {"app", 5},    {"deep-link", 1}, {"dialog", 5},  {"event", 4},   {"image", 5},
      {"menu", 22},  {"opener", 2},    {"os", 7},      {"path", 8},    {"resources", 1},
      {"store", 14}, {"tray", 11},     {"updater", 4}, {"webview", 5}, {"window", 31}};
  EXPECT_EQ(by_facility, expected);
}

// A key with 6 grants is reached through two runs of three, and a key with 3 through a single run.
// The cases sample both kinds across several facilities.
TEST(PermissionSet, GrantsKeysOnceOrTwice) {
  struct Case {
    const char* key;
    std::size_t grants;
  };
  const Case cases[] = {
      {"plugin:app|version", 6},
      {"plugin:app|shell_version", 6},
      {"plugin:event|listen", 6},
      {"plugin:event|unlisten", 6},
      {"plugin:window|internal_toggle_maximize", 6},
      {"plugin:window|title", 6},
      {"plugin:webview|webview_size", 6},
      {"plugin:window|minimize", 3},
      {"plugin:window|close", 3},
      {"plugin:window|start_dragging", 3},
      {"plugin:webview|create_webview_window", 3},
      {"plugin:opener|open_url", 3},
      {"plugin:deep-link|get_current", 3},
      {"plugin:store|set", 3},
      {"plugin:updater|check", 3},
      {"plugin:menu|set_as_windows_menu_for_nsapp", 3},
  };
  for (const Case& c : cases) {
    const auto it = resolved().allowed.find(c.key);
    ASSERT_NE(it, resolved().allowed.end()) << c.key;
    EXPECT_EQ(it->second.size(), c.grants) << c.key;
  }
}

TEST(PermissionSet, GrantsComeInRunsOfLocalHttpsWs) {
  const std::vector<CommandGrant>& grants = resolved().allowed.at("plugin:event|listen");
  std::vector<std::string> contexts;
  for (const CommandGrant& grant : grants) {
    contexts.push_back(context_of(grant));
    EXPECT_THAT(sources(grant.windows), ElementsAre("main", "plugin-*"));
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_FALSE(grant.scope_id.has_value());
  }
  EXPECT_THAT(contexts, ElementsAre("local", "https://*.localhost", "ws://*.localhost", "local",
                                    "https://*.localhost", "ws://*.localhost"));
}

// The only global scope is the opener's. It allows mailto, tel, http and https URLs, in that
// order, and denies none.
TEST(PermissionSet, CarriesTheOpenerScope) {
  const PermissionSet& set = resolved();
  ASSERT_EQ(set.global_scopes.size(), 1u);
  const auto opener = set.global_scopes.find("opener");
  ASSERT_NE(opener, set.global_scopes.end());
  EXPECT_THAT(
      opener->second.allow,
      ElementsAre(nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
                  nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}));
  EXPECT_TRUE(opener->second.deny.empty());
}

// The app context carries the same 125-key set and all 16 facility definitions. The local-page
// check is used because it holds whatever the build's maker domain is.
TEST(PermissionSet, IsPartOfTheAppContext) {
  const AppContext context = build_app_context().value();
  EXPECT_EQ(context.permissions.allowed.size(), 125u);
  EXPECT_EQ(context.facility_definitions.size(), 16u);
  // The context's remote patterns follow the build's maker domain; the local page is the same
  // everywhere.
  EXPECT_TRUE(check_command(context.permissions, "plugin:window|minimize", "main", "main",
                            CallingContext::local_page()));
}

// Definitions iterate in key order: the bare "core" comes first, then its "core:" entries, then
// the other facilities.
TEST(FacilityDefinitions, DefineAllowAndDenyPerCommandAndADefaultSet) {
  const FacilityDefinitions definitions = built_in_facility_definitions();
  std::vector<std::string> keys;
  for (const auto& [key, facility] : definitions) keys.push_back(key);
  EXPECT_THAT(keys,
              ElementsAre("core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                          "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
                          "dialog", "opener", "os", "store", "updater"));

  // Every defined command is granted: the definitions hold exactly the commands of the set.
  std::map<std::string, std::vector<std::string>> granted;
  for (const auto& [key, list] : resolved().allowed) {
    granted[facility_of(key)].push_back(key.substr(key.find('|') + 1));
  }
  // Every definition, bare "core" included, must have a default set. Each other definition must
  // list exactly the commands granted under its facility name, with "core:" dropped, in the sorted
  // order granted collected them. Each command needs an allow- and a deny- permission naming just
  // that command, e.g. start_dragging maps to allow-start-dragging.
  for (const auto& [key, facility] : definitions) {
    EXPECT_TRUE(facility.sets.contains("default")) << key;
    if (key == "core") continue;
    // "core:" is 5 characters, so "core:window" becomes "window".
    const std::string name = key.starts_with("core:") ? key.substr(5) : key;
    EXPECT_EQ(facility.commands, granted[name]) << key;
    for (const std::string& command : facility.commands) {
      std::string hyphenated = command;
      std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
      const auto allow = facility.permissions.find("allow-" + hyphenated);
      const auto deny = facility.permissions.find("deny-" + hyphenated);
      ASSERT_NE(allow, facility.permissions.end()) << key << " " << command;
      ASSERT_NE(deny, facility.permissions.end()) << key << " " << command;
      EXPECT_THAT(allow->second.allow, ElementsAre(command));
      EXPECT_THAT(deny->second.deny, ElementsAre(command));
    }
  }

  // core:window has 62 permissions, an allow and a deny for each of its 31 granted commands. Its
  // default set names 26 members.
  const FacilityDefinition& window = definitions.at("core:window");
  EXPECT_EQ(window.permissions.size(), 62u);
  EXPECT_EQ(window.sets.at("default").members.size(), 26u);
  const FacilityDefinition& opener = definitions.at("opener");
  EXPECT_THAT(opener.sets.at("default").members,
              ElementsAre("allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"));
  // allow-default-urls grants no command itself; it only brings in the scope of four URL entries.
  const PermissionDefinition& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allow.empty());
  ASSERT_TRUE(urls.scope.has_value());
  EXPECT_EQ(urls.scope->allow.size(), 4u);
}

// ---- The check of one call ----

struct CheckCase {
  const char* what;
  const char* command;
  const char* window;
  CallingContext calling;
  bool allowed;
};

// A namespace-scope constant built at static initialisation and shared by the case tables below.
const CallingContext kLocal = CallingContext::local_page();
CallingContext remote(const char* url) { return CallingContext::remote_page(url); }

TEST(CheckCommand, DecidesEachCall) {
  // Window labels must match main or plugin-* whole and case-sensitively. So plugin- with an empty
  // id passes, while mainx, xmain, MAIN and Plugin-x do not. A remote page needs scheme https or
  // ws and a non-empty label before .localhost. Scheme and host compare case-insensitively, while
  // port, path, query and fragment are ignored. Text before an @ is not taken as the host.
  const CheckCase cases[] = {
      // Keys that no permission grants, and names that are no facility command.
      {"host-name query", "plugin:os|hostname", "main", kLocal, false},
      {"set_title", "plugin:window|set_title", "main", kLocal, false},
      {"show", "plugin:window|show", "main", kLocal, false},
      {"create_webview", "plugin:webview|create_webview", "main", kLocal, false},
      {"unknown facility", "plugin:nothing|at_all", "main", kLocal, false},
      {"bare prefix", "plugin:", "main", kLocal, false},
      {"no command", "plugin:window|", "main", kLocal, false},
      {"case of the key", "plugin:Window|minimize", "main", kLocal, false},
      // Window labels.
      {"main", "plugin:window|minimize", "main", kLocal, true},
      {"empty plugin id", "plugin:window|minimize", "plugin-", kLocal, true},
      {"plugin window", "plugin:window|minimize", "plugin-x", kLocal, true},
      {"plugin id with hyphens", "plugin:window|minimize", "plugin-a-b-1", kLocal, true},
      {"capital P", "plugin:window|minimize", "Plugin-x", kLocal, false},
      {"begins with main", "plugin:window|minimize", "mainx", kLocal, false},
      {"ends with main", "plugin:window|minimize", "xmain", kLocal, false},
      {"capital main", "plugin:window|minimize", "MAIN", kLocal, false},
      {"other window", "plugin:window|minimize", "settings", kLocal, false},
      {"empty label", "plugin:window|minimize", "", kLocal, false},
      // Remote pages.
      {"https subdomain", "plugin:event|listen", "plugin-x", remote("https://a.localhost/"), true},
      {"https deeper subdomain, port, path", "plugin:event|listen", "plugin-x",
       remote("https://x.y.localhost:8443/p/q?r=1#s"), true},
      {"https origin only", "plugin:event|listen", "plugin-x", remote("https://a.localhost"), true},
      {"upper-case scheme and host", "plugin:event|listen", "plugin-x",
       remote("HTTPS://A.LOCALHOST/"), true},
      {"ws subdomain", "plugin:event|listen", "plugin-x", remote("ws://a.localhost/socket"), true},
      {"main on a subdomain", "plugin:window|close", "main", remote("https://a.localhost/"), true},
      {"plain http", "plugin:event|listen", "plugin-x", remote("http://a.localhost/"), false},
      {"wss", "plugin:event|listen", "plugin-x", remote("wss://a.localhost/"), false},
      {"other host", "plugin:event|listen", "plugin-x", remote("https://example.com/"), false},
      {"bare domain", "plugin:event|listen", "plugin-x", remote("https://localhost/"), false},
      {"domain as a label's tail", "plugin:event|listen", "plugin-x",
       remote("https://evil-localhost/"), false},
      {"domain as a prefix", "plugin:event|listen", "plugin-x", remote("https://localhost.evil/"),
       false},
      {"subdomain of another domain", "plugin:event|listen", "plugin-x",
       remote("https://a.localhost.evil/"), false},
      {"user info naming the domain", "plugin:event|listen", "plugin-x",
       remote("https://a.localhost@evil.com/"), false},
      {"empty label before the domain", "plugin:event|listen", "plugin-x",
       remote("https://.localhost/"), false},
      {"opaque origin", "plugin:event|listen", "plugin-x", remote("null"), false},
      {"no authority", "plugin:event|listen", "plugin-x", remote("https:a.localhost"), false},
      {"local page's scheme as a remote", "plugin:event|listen", "main", remote("app://localhost/"),
       false},
      {"main navigated away", "plugin:window|minimize", "main", remote("https://example.com/"),
       false},
      {"right page, wrong window", "plugin:event|listen", "Plugin-x",
       remote("https://a.localhost/"), false},
  };
  // The web view label "anything" plays no part in these cases. A refusal must carry the ACL text,
  // and an allowance must come with at least one matching grant.
  for (const CheckCase& c : cases) {
    const auto answer = check_command(resolved(), c.command, c.window, "anything", c.calling);
    EXPECT_EQ(answer.has_value(), c.allowed) << c.what;
    if (!answer) {
      EXPECT_EQ(answer.error(), "Command " + std::string(c.command) + " not allowed by ACL")
          << c.what;
    } else {
      EXPECT_FALSE(answer->empty()) << c.what;
    }
  }
}

// Only grants whose context fits the caller come back, in set order. app|version gives two local
// grants out of six, and window|minimize one out of three. A ws page gets only the ws grant of
// open_url.
TEST(CheckCommand, AnswersTheMatchingGrants) {
  struct Case {
    const char* command;
    CallingContext calling;
    std::vector<std::string> contexts;
  };
  const Case cases[] = {
      {"plugin:app|version", kLocal, {"local", "local"}},
      {"plugin:window|minimize", kLocal, {"local"}},
      {"plugin:event|listen",
       remote("https://a.localhost/"),
       {"https://*.localhost", "https://*.localhost"}},
      {"plugin:opener|open_url", remote("ws://a.localhost/"), {"ws://*.localhost"}},
  };
  for (const Case& c : cases) {
    const auto answer = check_command(resolved(), c.command, "main", "main", c.calling);
    ASSERT_TRUE(answer) << c.command;
    std::vector<std::string> contexts;
    for (const CommandGrant* grant : *answer) contexts.push_back(context_of(*grant));
    EXPECT_EQ(contexts, c.contexts) << c.command;
  }
}

// Names without the plugin: prefix are allowed with an empty grant list, whatever the window, web
// view or caller.
TEST(CheckCommand, LeavesTheProgramsOwnCommandsAlone) {
  // Not this set's business: the command table's origin rule decides them.
  for (const CallingContext& calling : {kLocal, remote("https://example.com/")}) {
    const auto answer = check_command(resolved(), "get_news", "anything", "anything", calling);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
  }
}

TEST(CheckCommand, WebViewLabelsMatchNoPatternOfTheCapability) {
  // The capability names windows only, so a web view labelled "main" in another window gets
  // nothing.
  EXPECT_FALSE(check_command(resolved(), "plugin:window|minimize", "other", "main", kLocal));
}

// The capability brings in both the allow and the deny of minimize. The deny holds three grants
// and wins, while close, which is only allowed, still passes.
TEST(CheckCommand, DeniedGrantsWinOverAllowedOnes) {
  Capability capability = built_in_capability("localhost");
  capability.permissions = {"core:window:allow-minimize", "core:window:deny-minimize",
                            "core:window:allow-close"};
  const auto set = resolve_permissions(capability, built_in_facility_definitions());
  ASSERT_TRUE(set) << set.error().reason;
  EXPECT_EQ(set->denied.at("plugin:window|minimize").size(), 3u);
  EXPECT_EQ(check_command(*set, "plugin:window|minimize", "main", "main", kLocal).error(),
            "Command plugin:window|minimize not allowed by ACL");
  EXPECT_TRUE(check_command(*set, "plugin:window|close", "main", "main", kLocal));
}

// Remote patterns follow the domain given to built_in_capability. With example.test, its
// subdomains pass, but localhost subdomains and the bare domain do not. The empty web view label
// makes no difference.
TEST(CheckCommand, FollowsTheMakerDomain) {
  const PermissionSet set =
      built_in_permission_set(built_in_capability("example.test"), built_in_facility_definitions())
          .value();
  const char* command = "plugin:event|listen";
  EXPECT_TRUE(check_command(set, command, "plugin-x", "", remote("https://a.example.test/")));
  EXPECT_FALSE(check_command(set, command, "plugin-x", "", remote("https://a.localhost/")));
  EXPECT_FALSE(check_command(set, command, "plugin-x", "", remote("https://example.test/")));
}

// ---- The opener scope ----

TEST(OpenerAllows, OpensOnlyTheScopesUrls) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/news/1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+15550100", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"https:example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto answer = opener_allows(resolved(), c.url);
    EXPECT_EQ(answer.has_value(), c.allowed) << c.url;
    if (!answer) {
      EXPECT_EQ(answer.error(), "Not allowed to open url " + std::string(c.url));
    }
  }
}

// Works on a copy, so the shared set stays unchanged. A matching deny entry beats the https allow
// entry, and with no opener scope at all every URL is refused.
TEST(OpenerAllows, HonoursDenyEntriesAndAMissingScope) {
  PermissionSet set = resolved();
  set.global_scopes.at("opener").deny.push_back({{"url", "https://blocked.example/*"}});
  EXPECT_TRUE(opener_allows(set, "https://open.example/"));
  EXPECT_FALSE(opener_allows(set, "https://blocked.example/x"));
  set.global_scopes.clear();
  EXPECT_EQ(opener_allows(set, "https://open.example/").error(),
            "Not allowed to open url https://open.example/");
}

// ---- Patterns ----

TEST(WindowPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"plugin-*", "plugin-", true},
      {"plugin-*", "plugin-x", true},
      {"plugin-*", "Plugin-x", false},
      {"plugin-*", "plugin", false},
      {"main", "main", true},
      {"main", "mainx", false},
      {"*", "", true},
      {"a*b*c", "aXbYbc", true},
      {"a*b*c", "aXbYb", false},
      {"p?", "px", true},
      {"p?", "p", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[]]", "]", true},
      {"**", "anything", true},
  };
  for (const Case& c : cases) {
    const auto pattern = WindowPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " / " << c.label;
  }
  for (const char* bad : {"plugin-[", "[!", "[]", "[z-a]"}) {
    EXPECT_FALSE(WindowPattern::parse(bad)) << bad;
  }
}

TEST(UrlPattern, ParsesOnlySchemeAndHost) {
  for (const char* good : {"https://*.localhost", "ws://*.example.test", "https://example.test"}) {
    const auto pattern = UrlPattern::parse(good);
    ASSERT_TRUE(pattern) << good;
    EXPECT_EQ(pattern->source(), good);
  }
  EXPECT_TRUE(UrlPattern::parse("https://example.test")->matches("https://example.test/x"));
  EXPECT_FALSE(UrlPattern::parse("https://example.test")->matches("https://a.example.test/"));
  for (const char* bad :
       {"https//*.localhost", "://a", "1http://a", "https://", "https://*", "https://*.",
        "https://a.*.b", "https://a..b", "https://a/path", "https://a:443", "https://a b"}) {
    EXPECT_FALSE(UrlPattern::parse(bad)) << bad;
  }
}

// ---- Resolution failures ----

TEST(ResolvePermissions, ReportsWhatDoesNotResolve) {
  struct Case {
    const char* what;
    Capability capability;
    const char* error_what;
    const char* error_text;
  };
  const Capability base = built_in_capability("localhost");
  auto with = [&](auto change) {
    Capability c = base;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"window pattern", with([](Capability& c) { c.windows = {"main", "plugin-["}; }),
       "window label pattern", "plugin-["},
      {"remote pattern", with([](Capability& c) { c.remote = {"https://*.local host"}; }),
       "remote URL pattern", "https://*.local host"},
      {"unknown permission", with([](Capability& c) { c.permissions = {"core:window:allow-fly"}; }),
       "permission", "core:window:allow-fly"},
      {"unknown facility", with([](Capability& c) { c.permissions = {"teleport:default"}; }),
       "permission", "teleport:default"},
  };
  for (const Case& c : cases) {
    const auto set = resolve_permissions(c.capability, built_in_facility_definitions());
    ASSERT_FALSE(set) << c.what;
    EXPECT_EQ(set.error().what, c.error_what) << c.what;
    EXPECT_EQ(set.error().text, c.error_text) << c.what;
    EXPECT_FALSE(set.error().reason.empty()) << c.what;
  }
}

// A set that lists itself among its members is refused. The error names the capability entry that
// led to it.
TEST(ResolvePermissions, RefusesASetThatContainsItself) {
  FacilityDefinitions definitions = built_in_facility_definitions();
  definitions.at("core").sets["loop"] = {"loop", {"core:window:default", "loop"}};
  Capability capability = built_in_capability("localhost");
  capability.permissions = {"core:loop"};
  const auto set = resolve_permissions(capability, definitions);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "core:loop");
}

// A command permission with its own scope yields one per-command scope, which every open_url grant
// points at, and no global scope.
TEST(ResolvePermissions, GivesAScopedCommandPermissionItsOwnScope) {
  FacilityDefinitions definitions = built_in_facility_definitions();
  definitions.at("opener").permissions["allow-open-url-scoped"] = {
      "allow-open-url-scoped",
      {"open_url"},
      {},
      FacilityScope{{nlohmann::json{{"url", "https://*"}}}, {}}};
  Capability capability = built_in_capability("localhost");
  capability.permissions = {"opener:allow-open-url-scoped"};
  const auto set = resolve_permissions(capability, definitions);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->command_scopes.size(), 1u);
  EXPECT_TRUE(set->global_scopes.empty());
  for (const CommandGrant& grant : set->allowed.at("plugin:opener|open_url")) {
    EXPECT_EQ(grant.scope_id, set->command_scopes.begin()->first);
  }
}

// The context build fails, naming where; the start-up then ends the program (exit code 101).
TEST(BuiltInPermissionSet, FailsTheContextBuildOnAPatternThatDoesNotParse) {
  // A pattern that does not parse makes the build return an error and also write the detail to
  // stderr. That detail includes a location in this test file and the offending pattern.
  Capability capability = built_in_capability("localhost");
  capability.windows = {"main", "plugin-["};
  ::testing::internal::CaptureStderr();
  auto set = built_in_permission_set(capability, built_in_facility_definitions());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "a built-in window label pattern does not parse");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              AllOf(HasSubstr("permissions_test.cpp:"),
                    HasSubstr("window label pattern \"plugin-[\" does not parse")));
  capability = built_in_capability("local host");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(built_in_permission_set(capability, built_in_facility_definitions()));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("remote URL pattern \"https://*.local host\" does not parse"));
}

}  // namespace
}  // namespace nuvo
