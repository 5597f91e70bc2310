// fetch_plugins against the stand-in: the request it makes (path, token, device headers and the
// client id a second time), the payload passed through unchanged, and its failures in order.
#include <gtest/gtest.h>

#include "commands/plugins/plugins.hpp"
#include "engine/install_fixture.hpp"

namespace nuvo::install_test {
namespace {

using nlohmann::json;
using standin::Reply;

// The path that the default "installed_local" type maps to, as EachStoreTypeHasItsPath checks.
// Tests that call fetch() with no argument register their replies here.
constexpr const char* kLocal = "/nuvo/plugins/installed/local";

using Answer = std::expected<json, std::string>;

// Signs in before each test, so fetch_plugins finds a token unless a test deletes the .access file
// from the data folder, as the signed-out case does.
class FetchPluginsTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    sign_in();
  }

  Answer fetch(std::string_view type = "installed_local") {
    return fetch_plugins(app(), type, endpoints());
  }
};

TEST_F(FetchPluginsTest, AsksWithTheTokenTheDeviceHeadersAndTheClientIdOnceMore) {
  set_client_id("client-42");
  // Raw text whose members are out of key order, so the dump below shows the payload parsed and
  // written out again rather than echoed byte for byte.
  server().reply("GET", kLocal,
                 Reply::text(R"({"payload":[{"name":"Notes","id":"p-1","release":{"id":3}}]})"));
  auto plugins = fetch();
  ASSERT_TRUE(plugins) << plugins.error();
  // Members in key order, as every value passed through from a server.
  EXPECT_EQ(plugins->dump(), R"([{"id":"p-1","name":"Notes","release":{"id":3}}])");

  const auto seen = server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, kLocal);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-3f9a");
  // The client id must be sent exactly twice with the same value, while each device header checked
  // below is sent once.
  EXPECT_EQ(seen[0].header_values("x-client-id"),
            (std::vector<std::string>{"client-42", "client-42"}));
  for (const char* name : {"x-device-os", "x-device-os-version", "x-device-arch",
                           "x-current-engine-version", "x-app-version"})
    EXPECT_EQ(seen[0].header_values(name).size(), 1u) << name;
  // The second one comes after all six device headers.
  const auto names = seen[0].header_names();
  // Every header starting with "x-" moves last_device, and the client-id header moves last_client
  // as well. The two are equal only when the final x- header is a client id; for example, names
  // ending in x-app-version then x-client-id give both the last index.
  std::size_t last_device = 0;
  std::size_t last_client = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string lower = names[i];
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("x-")) last_device = i;
    if (lower == "x-client-id") last_client = i;
  }
  EXPECT_EQ(last_client, last_device);
}

TEST_F(FetchPluginsTest, EachStoreTypeHasItsPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"installed", "/nuvo/plugins/installed"},
      {"marketplace", "/nuvo/plugins/marketplace"},
      {"installed_local", "/nuvo/plugins/installed/local"},
  };
  for (const auto& [type, path] : cases) {
    server().reply("GET", path, Reply::json({{"payload", {{"from", path}}}}));
    EXPECT_EQ(fetch(type), Answer(json({{"from", path}}))) << type;
  }
}

TEST_F(FetchPluginsTest, SignedOutAnswersAnEmptyListAndSendsNothing) {
  // Deleting the stored access file signs the app out. fetch then answers an empty array before it
  // checks the type, and it creates no .client file.
  fs::remove(data_dir() / ".access");
  EXPECT_EQ(fetch(), Answer(json::array()));
  // The type is not even looked at.
  EXPECT_EQ(fetch("Installed"), Answer(json::array()));
  EXPECT_TRUE(server().requests().empty());
  EXPECT_FALSE(fs::exists(data_dir() / ".client"));
}

TEST_F(FetchPluginsTest, AnUnknownStoreTypeSendsNothing) {
  // Matching is exact: a different case, a slash for the underscore, the empty string and a
  // trailing space are all refused. The type is quoted as given in the error, and no request is
  // sent.
  for (const char* type : {"Installed", "installed/local", "", "marketplace "}) {
    EXPECT_EQ(fetch(type), Answer(std::unexpected("Unknown store type: " + std::string(type))))
        << type;
  }
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(FetchPluginsTest, PayloadsOfEveryKindPassUnchanged) {
  // An object, a string, null, a number and an empty array each come back as given, and the
  // sibling "other" key is dropped.
  for (const json& payload : {json::object({{"b", 1}, {"a", 2}}), json("text"), json(nullptr),
                              json(12.5), json::array()}) {
    server().reply("GET", kLocal, Reply::json({{"payload", payload}, {"other", true}}));
    EXPECT_EQ(fetch(), Answer(payload)) << payload.dump();
  }
}

// The cases follow the order in which the checks apply. The status comes first: a 401 with a body
// that is not JSON reports the status, and a 302 with a valid body still fails. Parsing comes
// next, then the payload key; an array whose element holds a payload still counts as missing.
TEST_F(FetchPluginsTest, FailuresInTheirOrder) {
  const struct {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::text("not json", 401), "Server returned 401 Unauthorized"},
      {Reply::json({{"payload", json::array()}}, 302), "Server returned 302 Found"},
      {Reply::text("not json"),
       "JSON parse error: error decoding response body: " + reader_message("not json")},
      {Reply::text(""), "JSON parse error: error decoding response body: " + reader_message("")},
      {Reply::json({{"items", json::array()}}), "Missing payload"},
      {Reply::json(json::array({{{"payload", json::array()}}})), "Missing payload"},
  };
  for (const auto& c : cases) {
    server().reply("GET", kLocal, c.reply);
    EXPECT_EQ(fetch(), Answer(std::unexpected(c.error))) << c.error;
  }

  // Nothing listens on port 1 on loopback, so sending fails. Only the prefix is compared because
  // the transport's own cause follows it.
  const api::Endpoints nowhere{"https://127.0.0.1:1", "https://127.0.0.1:1"};
  auto unreachable = fetch_plugins(app(), "installed_local", nowhere);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with(
      "error sending request for url (https://127.0.0.1:1/nuvo/plugins/installed/local)"))
      << unreachable.error();
}

}  // namespace
}  // namespace nuvo::install_test
