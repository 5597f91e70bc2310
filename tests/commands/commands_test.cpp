// What the five server-calling commands share, one table per rule: no token, a reply that is not
// JSON or empty, and a server that cannot be reached, cannot be trusted or redirects forever.
#include <gtest/gtest.h>

#include "commands/config/config.hpp"
#include "commands/news/news.hpp"
#include "commands_fixture.hpp"

namespace nuvo::commands_test {
namespace {

using nlohmann::json;
using standin::Reply;

// One row per command under test. A null json_prefix marks save_config, which never decodes the
// reply, so the decode tests skip it. An empty prefix means the decoder's text appears with
// nothing before it.
struct Command {
  const char* name;
  const char* path;         // what it asks for
  const char* json_prefix;  // what comes before the client's decode text; none: no JSON step
};

// get_config_data and save_config share one path, because they differ only in method.
const Command kCommands[] = {
    {"get_news", "/nuvo/news/get", ""},
    {"get_profile", "/nuvo/profile/get", ""},
    {"get_config_data", "/nuvo/configure/engine", "JSON parse error: "},
    {"save_config", "/nuvo/configure/engine", nullptr},
    {"run_flags", "/webhook/run-flags", "Ошибка парсинга JSON: "},
};

class SharedRules : public CommandsTest {
 protected:
  // Dispatches on the name. Any name not matched above runs get_config_data, whose data is turned
  // into JSON through serialize_config_data so that every command yields a CommandResult.
  CommandResult run(std::string_view name, const api::Endpoints& where) {
    if (name == "get_news") return get_news(app(), where);
    if (name == "get_profile") return get_profile(where);
    if (name == "save_config") return save_config(app(), json{{"k", 1}}, where);
    if (name == "run_flags") return run_flags(app(), where);
    auto data = get_config_data(app(), where);
    if (!data) return std::unexpected(data.error());
    return json(serialize_config_data(*data));
  }
  CommandResult run(std::string_view name) { return run(name, endpoints()); }
};

TEST_F(SharedRules, WithoutATokenNothingIsSent) {
  // get_news quietly answers an empty list when signed out. The other four fail, with texts that
  // differ between commands.
  const std::pair<const char*, CommandResult> expected[] = {
      {"get_news", json::array()},
      {"get_profile", std::unexpected("Token not found")},
      {"get_config_data", std::unexpected("Access token not found")},
      {"save_config", std::unexpected("Access token not found")},
      {"run_flags", std::unexpected("Access token not found")},
  };
  // Every path is scripted, so an empty request log shows the commands stopped themselves and did
  // not hit an unscripted route.
  for (const auto& c : kCommands) answer_json(c.path, {{"payload", json::array()}});
  for (const auto& [name, result] : expected) EXPECT_EQ(run(name), result) << name;
  EXPECT_TRUE(server().requests().empty());
  // The token is read first: none of them got as far as the client id, whose reading would have
  // created its file.
  EXPECT_FALSE(fs::exists(data_dir() / ".client"));
}

TEST_F(SharedRules, ABodyThatIsNotJsonGivesTheDecodeText) {
  sign_in();
  // The bodies are markup, nothing at all, malformed JSON, and valid JSON followed by extra data.
  // The last must fail too rather than stop after "[1]".
  for (const std::string body : {"<html>oops</html>", "", "{\"payload\": [}", "[1] 2"}) {
    for (const auto& c : kCommands) {
      if (c.json_prefix == nullptr) continue;
      answer(c.path, body);
      auto result = run(c.name);
      ASSERT_FALSE(result) << c.name << " " << body;
      // reader_message asks the JSON library for its own message, so the expected text follows
      // whatever that library reports.
      EXPECT_EQ(result.error(), std::string(c.json_prefix) +
                                    "error decoding response body: " + reader_message(body))
          << c.name;
    }
  }
}

// A reply nested deep enough to exhaust the stack of the code that handles values is refused.
TEST_F(SharedRules, ABodyNestedTooDeepIsRefusedNotFollowed) {
  sign_in();
  // 100000 levels is far past the 256-level limit in the expected message. The brackets balance,
  // so depth is the only thing wrong with the body.
  const std::string deep =
      "{\"payload\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const auto& c : kCommands) {
    if (c.json_prefix == nullptr) continue;
    answer(c.path, deep);
    auto result = run(c.name);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), std::string(c.json_prefix) +
                                  "error decoding response body: nesting deeper than 256 levels")
        << c.name;
  }
}

TEST_F(SharedRules, AnUnreadableBodyGivesTheClientsText) {
  sign_in();
  for (const auto& c : kCommands) {
    if (c.json_prefix == nullptr) continue;
    // The body promises more bytes than it sends, so reading it fails inside the client, after the
    // status has passed.
    server().reply("", c.path, Reply::text(R"({"payload":)").truncated());
    auto result = run(c.name);
    ASSERT_FALSE(result) << c.name;
    // Only the start is compared, since the client's own remainder follows the URL.
    EXPECT_TRUE(result.error().starts_with(std::string(c.json_prefix) +
                                           "error reading response body for url (" +
                                           server().base_url() + c.path))
        << result.error();
  }
}

TEST_F(SharedRules, ServersThatCannotBeReachedOrTrusted) {
  sign_in();
  // Both endpoints get the same bad host, so each command hits it whichever endpoint it uses.
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port());
  auto stranger = standin::StandIn::start();  // its CA is not in SSL_CERT_FILE
  ASSERT_TRUE(stranger) << stranger.error();
  for (const auto& c : kCommands) (*stranger)->reply("", c.path, Reply::json({{"payload", 1}}));

  for (const auto& c : kCommands) {
    auto no_server = run(c.name, {refused, refused});
    ASSERT_FALSE(no_server) << c.name;
    EXPECT_TRUE(no_server.error().starts_with("error sending request for url (" + refused + c.path))
        << no_server.error();
    EXPECT_NE(no_server.error().find("Couldn't connect to server"), std::string::npos);

    const std::string base = (*stranger)->base_url();
    auto untrusted = run(c.name, {base, base});
    ASSERT_FALSE(untrusted) << c.name;
    EXPECT_TRUE(untrusted.error().starts_with("error sending request for url (" + base + c.path))
        << untrusted.error();
    EXPECT_TRUE(untrusted.error().ends_with(
        "): SSL certificate problem: unable to get local issuer certificate"))
        << untrusted.error();
  }
  // Every command failed during the handshake, so the untrusted server received no request.
  EXPECT_TRUE((*stranger)->requests().empty());
}

TEST_F(SharedRules, ARedirectLoopEndsAfterTenRedirects) {
  sign_in();
  for (const auto& c : kCommands) {
    server().clear_requests();
    // A path that redirects to itself loops until the client's limit. That gives eleven requests:
    // the first plus ten followed redirects.
    server().reply("", c.path, Reply::redirect(c.path));
    auto result = run(c.name);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), "error sending request for url (" + server().base_url() + c.path +
                                  "): Maximum (10) redirects followed");
    EXPECT_EQ(server().requests().size(), 11u) << c.name;
  }
}

}  // namespace
}  // namespace nuvo::commands_test
