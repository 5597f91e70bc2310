// The plugin catalogue against the stand-in: both lists, one record's details and the connect
// callback; the requests they make, the payloads passed through, and their failures.
#include <gtest/gtest.h>

#include "commands/plugins/plugins.hpp"
#include "engine/install_fixture.hpp"
#include "standin/plugins.hpp"

namespace nuvo::install_test {
namespace {

using nlohmann::json;
using standin::Reply;

using Answer = std::expected<json, std::string>;

// A command's answer in the form fetch_plugins answers.
Answer plain(const CommandResult& result) {
  // A failed command passes its error text through unchanged. A successful one is printed and
  // parsed back into a plain json, so its members come out sorted by key and it compares equal to
  // any json with the same content.
  if (!result) return std::unexpected(result.error());
  return json::parse(result->dump());
}

// Each test runs signed in. The signed-out test undoes this by deleting the .access file from the
// data folder.
class PluginsTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    sign_in();
  }

  Answer installed() { return plain(get_installed_plugins(app(), endpoints())); }
  Answer marketplace() { return plain(get_marketplace_plugins(app(), endpoints())); }
  // get_plugin_data already answers as json or error text, so unlike the other three commands it
  // is not passed through plain.
  Answer details(std::string_view id = "p-1") { return get_plugin_data(app(), id, endpoints()); }
  Answer connect(std::string_view id = "p-1", std::string_view release = "12") {
    return plain(connect_plugin(app(), id, release, endpoints()));
  }
};

TEST_F(PluginsTest, SignedOutTheListsAreEmptyAndTheOthersRefuseWithoutARequest) {
  // Without the token, the two lists answer an empty array and the other two commands fail. None
  // of them reaches the server or emits an event.
  fs::remove(data_dir() / ".access");
  EXPECT_EQ(installed(), Answer(json::array()));
  EXPECT_EQ(marketplace(), Answer(json::array()));
  EXPECT_EQ(details(), Answer(std::unexpected("Access token not found")));
  EXPECT_EQ(connect(), Answer(std::unexpected("Access token not found")));
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(app().events.empty());
}

TEST_F(PluginsTest, ListsAndDetailsNameTheClientTwiceAndConnectOnce) {
  set_client_id("client-42");
  answer_json(standin::kInstalledPluginsPath.data(), {{"payload", json::array()}});
  answer_json(standin::kMarketplacePluginsPath.data(), {{"payload", json::array()}});
  answer_json(standin::plugin_details_path("p-1"), {{"payload", json::object()}});
  // This registers the POST callback route for plugin p-1, release 12.
  standin::serve_plugin_connect(server(), "p-1", "12");
  ASSERT_TRUE(installed());
  ASSERT_TRUE(marketplace());
  ASSERT_TRUE(details());
  ASSERT_TRUE(connect());

  const auto seen = server().requests();
  // The four requests arrive in call order, so seen[i] lines up with expected[i].
  ASSERT_EQ(seen.size(), 4u);
  const struct {
    std::string method;
    std::string target;
    std::size_t client_ids;
  } expected[] = {
      {"GET", "/nuvo/plugins/installed", 2},
      {"GET", "/nuvo/plugins/marketplace", 2},
      {"GET", "/nuvo/plugins/p-1", 2},
      {"POST", "/nuvo/plugins/p-1/12/installed", 1},
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, expected[i].method) << i;
    EXPECT_EQ(seen[i].target, expected[i].target) << i;
    // This is the token the fixture signed in with. Every request carries it, the callback
    // included.
    EXPECT_EQ(seen[i].header("authorization"), "Bearer tok-3f9a") << i;
    // header_values returns every occurrence of a header. Comparing it with n copies of client-42
    // catches a header sent too often as well as too seldom: twice for the lists and details, once
    // for the callback.
    EXPECT_EQ(seen[i].header_values("x-client-id"),
              std::vector<std::string>(expected[i].client_ids, "client-42"))
        << seen[i].target;
    // Each device and version header appears exactly once on every request.
    for (const char* name : {"x-device-os", "x-device-os-version", "x-device-arch",
                             "x-current-engine-version", "x-app-version"})
      EXPECT_EQ(seen[i].header_values(name).size(), 1u) << seen[i].target << " " << name;
  }
  // The callback carries no body.
  EXPECT_EQ(seen[3].body, "");
}

TEST_F(PluginsTest, PayloadsPassUnchangedWithTheirMembersInKeyOrder) {
  const std::string details_path = standin::plugin_details_path("p-1");
  for (const json& payload :
       {json::object({{"b", 1}, {"a", 2}}), json("text"), json(nullptr), json::array({1, "x"})}) {
    // The extra "other" member is dropped, because only the payload member is answered.
    answer_json(details_path, {{"payload", payload}, {"other", true}});
    answer_json(standin::kInstalledPluginsPath.data(), {{"payload", payload}});
    answer_json(standin::kMarketplacePluginsPath.data(), {{"payload", payload}});
    EXPECT_EQ(details(), Answer(payload)) << payload.dump();
    EXPECT_EQ(installed(), Answer(payload)) << payload.dump();
    EXPECT_EQ(marketplace(), Answer(payload)) << payload.dump();
  }
  // The page receives the record with its members in key order, whatever order they came in.
  answer(details_path,
         R"({"payload":{"name":"Notes","id":"p-1","release":{"version":"2","id":3}}})");
  auto result = details();
  ASSERT_TRUE(result) << result.error();
  // Comparing dump() text makes member order part of the check, at every nesting level.
  EXPECT_EQ(result->dump(), R"({"id":"p-1","name":"Notes","release":{"id":3,"version":"2"}})");
  // So does the command as the dispatcher hands it on.
  answer(standin::kMarketplacePluginsPath.data(), R"({"payload":[{"name":"Notes","id":"p-1"}]})");
  // The command result is checked directly here, without plain, so the sorting shown must come
  // from the command itself.
  auto listed = get_marketplace_plugins(app(), endpoints());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->dump(), R"([{"id":"p-1","name":"Notes"}])");
}

// Each reply is served on all three GET routes and must give the same error on each. A non-success
// status is reported before the body is read, even when the body is not JSON, as with 401, or
// carries a payload, as with 404. A 200 with a non-JSON body gives the reader's message. A JSON
// body without a payload member gives "Missing payload".
TEST_F(PluginsTest, FailuresOfTheListsAndTheDetails) {
  const struct {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::text("not json", 401), "Server returned 401 Unauthorized"},
      {Reply::json({{"payload", json::object()}}, 404), "Server returned 404 Not Found"},
      {Reply::text("not json"),
       "JSON parse error: error decoding response body: " + reader_message("not json")},
      {Reply::json({{"items", json::array()}}), "Missing payload"},
  };
  for (const auto& c : cases) {
    // The routes are registered again for each case, and each case expects its own reply to be
    // served.
    server().reply("GET", standin::plugin_details_path("p-1"), c.reply);
    server().reply("GET", standin::kInstalledPluginsPath.data(), c.reply);
    server().reply("GET", standin::kMarketplacePluginsPath.data(), c.reply);
    EXPECT_EQ(details(), Answer(std::unexpected(c.error))) << c.error;
    EXPECT_EQ(installed(), Answer(std::unexpected(c.error))) << c.error;
    EXPECT_EQ(marketplace(), Answer(std::unexpected(c.error))) << c.error;
  }
}

TEST_F(PluginsTest, ConnectAnnouncesTheIdOnSuccessOnly) {
  // A 201 whose body is not JSON: the body is never read.
  server().reply("POST", standin::plugin_connect_path("p-1", "12"),
                 Reply::text("<html>created</html>", 201, "text/html"));
  // On success the body is not parsed and the answer is null.
  EXPECT_EQ(connect(), Answer(json(nullptr)));
  // The event text carries the id as a JSON string, with its quotes.
  EXPECT_EQ(app().event_texts(), std::vector<std::string>{R"(plugin:connect "p-1")"});

  // The events are cleared so that the check below sees only what the failures emit.
  app().events.clear();
  standin::serve_plugin_connect(server(), "p-1", "12", 409);
  EXPECT_EQ(connect(), Answer(std::unexpected("Install callback returned 409 Conflict")));
  // 599 has no standard reason phrase, so the message shows "<unknown status code>" in its place.
  standin::serve_plugin_connect(server(), "p-1", "12", 599);
  EXPECT_EQ(connect(),
            Answer(std::unexpected("Install callback returned 599 <unknown status code>")));
  EXPECT_TRUE(app().events.empty());

  // closed_port gives a port with no listener, so the request fails at connection.
  const api::Endpoints nowhere{"https://127.0.0.1:" + std::to_string(closed_port()), ""};
  auto unreachable = connect_plugin(app(), "p-1", "12", nowhere);
  ASSERT_FALSE(unreachable);
  // Only the start of the message is fixed. It names the full URL, and the operating system's
  // reason follows.
  EXPECT_TRUE(unreachable.error().starts_with("error sending request for url (" + nowhere.api_base +
                                              "/nuvo/plugins/p-1/12/installed)"))
      << unreachable.error();
  EXPECT_TRUE(app().events.empty());
}

// Ids from the page are one segment each of the path they go into, so none reaches another path
// of the host with the token.
TEST_F(PluginsTest, IdsAreOneEncodedSegmentOfTheirPath) {
  // Each pair is an id and the segment expected in the path. Slashes, dot segments, "?", "#" and
  // "%" are percent-encoded, while quotes and "=" stay as they are. "%2F" becomes "%252F", so an
  // id that is already encoded cannot turn into a slash.
  const std::pair<std::string, std::string> cases[] = {
      {"p-1", "p-1"},
      {"\"r-7\"", "\"r-7\""},
      {"../profile/", "..%2Fprofile%2F"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a?b=1#c", "a%3Fb=1%23c"},
      {"50%", "50%25"},
      {"%2F", "%252F"},
  };
  for (const auto& [id, segment] : cases) {
    // Clearing the log leaves only this case's two requests, details and then the callback.
    server().clear_requests();
    (void)details(id);
    (void)connect(id, id);
    // The id is also passed as the release, so both segments of the callback path are checked.
    std::vector<std::string> asked;
    for (const auto& request : server().requests()) asked.push_back(request.target);
    EXPECT_EQ(asked, (std::vector<std::string>{"/nuvo/plugins/" + segment,
                                               "/nuvo/plugins/" + segment + "/" + segment +
                                                   "/installed"}))
        << id;
  }
}

}  // namespace
}  // namespace nuvo::install_test
