// get_config_data, save_config and run_flags against the stand-in.
#include <gtest/gtest.h>

#include "commands/auth/auth.hpp"
#include "commands/config/config.hpp"
#include "commands_fixture.hpp"

namespace nuvo::commands_test {
namespace {

using nlohmann::json;
using standin::Reply;

constexpr const char* kConfigure = "/nuvo/configure/engine";
constexpr const char* kRunFlags = "/webhook/run-flags";

// sign_in must come after the base SetUp, which creates the home the token file is written into.
class ConfigTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    sign_in();
  }
};

TEST(IndentedJson, FloatsInTheirShortestForm) {
  // Numbers print in their shortest form with a lower-case "e" and no "+". A whole-valued float
  // keeps ".0", as 1e3 becomes "1000.0", and negative zero keeps its sign. Text that merely looks
  // like a number stays a string. Nesting indents by two spaces.
  const std::pair<const char*, const char*> cases[] = {
      {"1e21", "1e21"},
      {"1E-5", "1e-5"},
      {"1.5e300", "1.5e300"},
      {"2.50", "2.5"},
      {"1e3", "1000.0"},
      {"-0.0", "-0.0"},
      {"[\"1e+05\"]", "[\n  \"1e+05\"\n]"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(indented_json(nlohmann::json::parse(in)), out) << in;
}

TEST_F(ConfigTest, IndentedTextsWithKeysInByteOrder) {
  // The expected text below shows the rules. Keys sort by byte, so "Z" (0x5A) comes before "a"
  // (0x61). Quote, backslash and U+0001 stay escaped, é stays raw, and the escaped slash becomes a
  // plain "/". 12345678901234567890 stays an integer. Empty objects and arrays stay on one line.
  // The key "other", outside the payload, is ignored.
  answer(kConfigure,
         R"({"payload":{"config":{},"scheme":{"b":1,"a":{"d":[1,2.50,1e3,12345678901234567890],)"
         R"("c":{},"e":[]},"Z":"x\"\\\u0001é\/"},"other":true}})");
  auto data = get_config_data(app(), endpoints());
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->schema,
            "{\n"
            "  \"Z\": \"x\\\"\\\\\\u0001é/\",\n"
            "  \"a\": {\n"
            "    \"c\": {},\n"
            "    \"d\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      1000.0,\n"
            "      12345678901234567890\n"
            "    ],\n"
            "    \"e\": []\n"
            "  },\n"
            "  \"b\": 1\n"
            "}");
  EXPECT_EQ(data->config, "{}");
  // For the page: schema first, then config.
  EXPECT_EQ(serialize_config_data(*data).dump(),
            R"({"schema":)" + json(data->schema).dump() + R"(,"config":"{}"})");
}

TEST_F(ConfigTest, AsksForThisClientIdUnencodedWithTheDeviceHeaders) {
  set_client_id("client-77");
  answer_json(kConfigure, {{"payload", {{"scheme", nullptr}, {"config", nullptr}}}});
  auto data = get_config_data(app(), endpoints());
  ASSERT_TRUE(data) << data.error();
  // A null scheme or config counts as present, and each turns into the text "null".
  EXPECT_EQ(*data, (ConfigData{"null", "null"}));
  auto seen = server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The client id goes in the query as it stands.
  EXPECT_EQ(seen[0].target, "/nuvo/configure/engine?clientId=client-77");
  EXPECT_EQ(seen[0].header("x-client-id"), "client-77");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-3f9a");
}

TEST_F(ConfigTest, ReplyChecksRunInTheirOrder) {
  // The checks run in order. The top level must be an object holding "payload", so a wrapping
  // array reports a missing payload. Next, the payload must be an object with "scheme", so null or
  // an array reports scheme. "config" is checked last, which is why a payload holding only config
  // still reports scheme.
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "Missing payload"},
      {R"([{"payload":{}}])", "Missing payload"},
      {R"({"payload":null})", "Missing scheme"},
      {R"({"payload":[1]})", "Missing scheme"},
      {R"({"payload":{"config":{}}})", "Missing scheme"},
      {R"({"payload":{}})", "Missing scheme"},
      {R"({"payload":{"scheme":{}}})", "Missing config"},
  };
  for (const auto& [body, error] : cases) {
    answer(kConfigure, body);
    auto data = get_config_data(app(), endpoints());
    ASSERT_FALSE(data) << body;
    EXPECT_EQ(data.error(), error) << body;
  }
}

TEST_F(ConfigTest, StatusOutsideSuccessFailsBeforeTheBody) {
  const std::pair<int, std::string> cases[] = {
      {404, "Server returned 404 Not Found"},
      {413, "Server returned 413 Payload Too Large"},
      {599, "Server returned 599 <unknown status code>"},
      {500, "Server returned 500 Internal Server Error"},
      {302, "Server returned 302 Found"},  // no Location: nothing to follow
  };
  for (const auto& [status, error] : cases) {
    answer(kConfigure, "not json", status);
    auto data = get_config_data(app(), endpoints());
    ASSERT_FALSE(data) << status;
    EXPECT_EQ(data.error(), error);
    auto saved = save_config(app(), json::object(), endpoints());
    ASSERT_FALSE(saved) << status;
    EXPECT_EQ(saved.error(), error);
  }
  // The top of the success range, 299, still succeeds.
  answer_json(kConfigure, {{"payload", {{"scheme", 1}, {"config", 2}}}}, 299);
  EXPECT_TRUE(get_config_data(app(), endpoints()));
}

TEST_F(ConfigTest, SaveSendsExactlyConfigAndClientId) {
  set_client_id("client-77");
  // The config goes out as given, whatever its JSON type: object, string, number, null or array.
  const json configs[] = {json{{"b", 1}, {"a", {{"y", true}, {"x", nullptr}}}}, json("text"),
                          json(5), json(nullptr), json::array({1, "two"})};
  for (const auto& config : configs) {
    server().clear_requests();
    answer_json(kConfigure, {{"payload", nullptr}});
    auto saved = save_config(app(), config, endpoints());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, nullptr);
    auto seen = server().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, kConfigure);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("x-client-id"), "client-77");
    // None of the configs contains a blank, so any blank here would come from pretty-printing the
    // body.
    EXPECT_EQ(seen[0].body.find(' '), std::string::npos) << seen[0].body;
    const json body = json::parse(seen[0].body);
    // Exactly two keys go out, the config and the client id, and no others.
    EXPECT_EQ(body, (json{{"config", config}, {"clientId", "client-77"}}));
    EXPECT_EQ(body.size(), 2u);
  }
}

TEST_F(ConfigTest, SaveTakesAnySuccessAndDropsTheReplyUnread) {
  // The body is never read, so an empty body, a non-JSON body at 299 and a body cut short all save
  // with a null answer.
  const Reply replies[] = {Reply::text("", 204), Reply::text("not json", 299),
                           Reply::text("{\"payload\":", 200).truncated()};
  for (const auto& reply : replies) {
    server().reply("POST", kConfigure, reply);
    auto saved = save_config(app(), json::object(), endpoints());
    ASSERT_TRUE(saved) << reply.status << ": " << saved.error();
    EXPECT_EQ(*saved, nullptr);
  }
}

TEST_F(ConfigTest, RunFlagsGoToTheWebhookHostAndComeBackUnchanged) {
  // The first endpoint refuses connections and only the second reaches the server. Success here
  // shows run_flags uses the second endpoint.
  const api::Endpoints webhook_only{"https://127.0.0.1:" + std::to_string(closed_port()),
                                    server().base_url()};
  // The payload comes back as given, with keys in sorted order when dumped. Status is not judged,
  // so a 500 still yields its payload.
  const std::tuple<std::string, int, std::string> cases[] = {
      {R"({"payload":{"safe":false,"debugMode":true}})", 200, R"({"debugMode":true,"safe":false})"},
      {R"({"payload":{}})", 200, "{}"},
      {R"({"payload":null})", 200, "null"},
      {R"({"payload":[1,"x"]})", 200, R"([1,"x"])"},
      {R"({"payload":{"a":1}})", 500, R"({"a":1})"},
  };
  for (const auto& [body, status, expected] : cases) {
    answer(kRunFlags, body, status);
    auto flags = run_flags(app(), webhook_only);
    ASSERT_TRUE(flags) << body << ": " << flags.error();
    EXPECT_EQ(flags->dump(), expected);
  }
  answer(kRunFlags, R"({"flags":{}})");
  auto missing = run_flags(app(), webhook_only);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Поле 'payload' отсутствует в ответе API");
  // A top-level string has no "payload" field, so it fails with the same text as an object lacking
  // one.
  answer(kRunFlags, R"("payload")");
  EXPECT_EQ(run_flags(app(), webhook_only).error(), "Поле 'payload' отсутствует в ответе API");
  EXPECT_FALSE(server().requests().empty());
  // Every request recorded was for the run-flags path.
  for (const auto& request : server().requests()) EXPECT_EQ(request.path, kRunFlags);
}

}  // namespace
}  // namespace nuvo::commands_test
