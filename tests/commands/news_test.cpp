// get_news and get_profile against the stand-in: the news records decoded field by field (every
// case of the decoding rules), the profile passed through.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "commands/auth/auth.hpp"
#include "commands/news/news.hpp"
#include "commands/api/client.hpp"
#include "commands_fixture.hpp"
#include "standin/demo.hpp"

namespace nuvo::commands_test {
namespace {

using nlohmann::json;

// The record every case starts from; a case that decodes it unchanged expects it back exactly as
// given.
const json kItem = {{"id", 7},      {"image", "i.png"},   {"tags", {"a", "b"}},
                    {"title", "T"}, {"description", "D"}, {"actions", json::array()}};

// Each top-level key of `changes` is added or overwritten whole, with no nested merge;
// item_with({{"id", 8}}) is kItem with id 8 and all else untouched.
json item_with(const json& changes) {
  json item = kItem;
  for (const auto& [key, value] : changes.items()) item[key] = value;
  return item;
}

// Erasing a key that is not in the record leaves it as it was, so the list may name any keys.
json item_without(std::initializer_list<const char*> keys) {
  json item = kItem;
  for (const char* key : keys) item.erase(key);
  return item;
}

// An action as the page gets it: every member, absent ones null.
json encoded_action(const json& given) {
  // All six members start as null and the given ones overwrite them, so a case lists only what it
  // set; encoded_action(kButton) keeps type and action and leaves label, style, version and url
  // null.
  json action = {{"type", nullptr},  {"action", nullptr},  {"label", nullptr},
                 {"style", nullptr}, {"version", nullptr}, {"url", nullptr}};
  for (const auto& [key, value] : given.items()) action[key] = value;
  return action;
}

// One decoding case: either `answer` is set and the call must succeed with it, or it is empty and
// the call must fail with exactly `error`.
struct NewsCase {
  const char* name;
  std::string body;  // the whole reply text
  // The decoded records expected; std::nullopt means the decode must fail.
  std::optional<json> answer;
  std::string error;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const NewsCase& c, std::ostream* os) { *os << c.name; }

// Wraps the payload as {"payload": ...} and serializes it, the reply shape get_news reads.
std::string reply_with(const json& payload) { return json{{"payload", payload}}.dump(); }
// A payload array of `items`; a braced list given for a json parameter would be taken as a copy of
// its one element.
std::string reply_with(std::initializer_list<json> items) {
  // Pushing element by element keeps each item as its own array element, even when there is only
  // one.
  json list = json::array();
  for (const auto& item : items) list.push_back(item);
  return reply_with(list);
}

// An action carrying only type and action, so everything else must come back null.
const json kButton = {{"type", "button"}, {"action", "engine::install"}};

std::vector<NewsCase> news_cases() {
  // The rules the cases pin down: a reply with no payload array (an empty object, a null payload,
  // a reply that is not an object) reports null, while an object payload reports map. Records and
  // actions decode from objects or from six-element arrays in declaration order, and unknown
  // members are skipped. id must be an integer within i32, so -2147483648 passes and 2147483648
  // fails. The first bad field in declaration order is reported, even among many items. A repeated
  // payload key keeps its last value.
  return {
      {"EmptyList", reply_with(json::array()), json::array(), ""},
      {"EmptyObjectReply", "{}", std::nullopt, "invalid type: null, expected a sequence"},
      {"NullPayload", reply_with(nullptr), std::nullopt, "invalid type: null, expected a sequence"},
      {"ReplyNotAnObject", "[1]", std::nullopt, "invalid type: null, expected a sequence"},
      {"ObjectPayload", reply_with(json::object()), std::nullopt,
       "invalid type: map, expected a sequence"},
      {"UnknownMemberSkipped", reply_with({item_with({{"extra", {{"deep", {1, "x"}}}}})}),
       json::array({kItem}), ""},
      {"ActionWithoutOptionals", reply_with({item_with({{"actions", {kButton}}})}),
       json::array({item_with({{"actions", {encoded_action(kButton)}}})}), ""},
      {"ActionLabelNull",
       reply_with({item_with(
           {{"actions",
             {{{"type", "link"}, {"action", ""}, {"label", nullptr}, {"url", "https://x"}}}}})}),
       json::array({item_with(
           {{"actions",
             {encoded_action({{"type", "link"}, {"action", ""}, {"url", "https://x"}})}}})}),
       ""},
      {"ActionArrayForm",
       reply_with({item_with(
           {{"actions",
             {{"button", "engine::install", "Get", nullptr, {"v1", "One"}, nullptr}}}})}),
       json::array(
           {item_with({{"actions",
                        {encoded_action({{"type", "button"},
                                         {"action", "engine::install"},
                                         {"label", "Get"},
                                         {"version", {{"id", "v1"}, {"title", "One"}}}})}}})}),
       ""},
      {"ActionArrayTooShort",
       reply_with({item_with({{"actions", json::array({json::array({"button", "x"})})}})}),
       std::nullopt, "invalid length 2, expected struct NewsAction with 6 elements"},
      {"ActionMissingType", reply_with({item_with({{"actions", {{{"action", "x"}}}}})}),
       std::nullopt, "missing field `type`"},
      {"IdTooLarge", reply_with({item_with({{"id", 2147483648LL}})}), std::nullopt,
       "invalid value: integer `2147483648`, expected i32"},
      {"IdTooSmall", reply_with({item_with({{"id", -2147483649LL}})}), std::nullopt,
       "invalid value: integer `-2147483649`, expected i32"},
      {"IdSmallestAccepted", reply_with({item_with({{"id", -2147483648LL}})}),
       json::array({item_with({{"id", -2147483648LL}})}), ""},
      {"IdFloat",
       R"({"payload":[{"id":7.0,"image":"i","tags":[],"title":"t","description":"d",)"
       R"("actions":[]}]})",
       std::nullopt, "invalid type: floating point `7.0`, expected i32"},
      {"IdString", reply_with({item_with({{"id", "7"}})}), std::nullopt,
       "invalid type: string \"7\", expected i32"},
      {"IdReportedBeforeTitle", reply_with({item_with({{"id", "7"}, {"title", 5}})}), std::nullopt,
       "invalid type: string \"7\", expected i32"},
      {"FirstMissingInDeclarationOrder", reply_with({item_without({"title", "image"})}),
       std::nullopt, "missing field `image`"},
      {"MissingActions", reply_with({item_without({"actions"})}), std::nullopt,
       "missing field `actions`"},
      {"TagNotAString", reply_with({item_with({{"tags", {"a", 1}}})}), std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {"ItemArrayForm", reply_with({{7, "i.png", {"a", "b"}, "T", "D", json::array()}}),
       json::array({kItem}), ""},
      {"ItemArrayOfFive", reply_with({{7, "i.png", {"a", "b"}, "T", "D"}}), std::nullopt,
       "invalid length 5, expected struct NewsItem with 6 elements"},
      {"ItemArrayOfSeven", reply_with({{7, "i.png", {"a", "b"}, "T", "D", json::array(), 0}}),
       std::nullopt, "invalid length 7, expected fewer elements in array"},
      {"ItemNotARecord", reply_with({"x"}), std::nullopt,
       "invalid type: string \"x\", expected struct NewsItem"},
      {"VersionArrayForm",
       reply_with({item_with(
           {{"actions",
             {{{"type", "button"}, {"action", "engine::install"}, {"version", {"v2", "Two"}}}}}})}),
       json::array(
           {item_with({{"actions",
                        {encoded_action({{"type", "button"},
                                         {"action", "engine::install"},
                                         {"version", {{"id", "v2"}, {"title", "Two"}}}})}}})}),
       ""},
      {"VersionWithoutTitle",
       reply_with({item_with({{"actions",
                               {{{"type", "button"},
                                 {"action", "engine::install"},
                                 {"version", {{"id", "v2"}}}}}}})}),
       std::nullopt, "missing field `title`"},
      {"VersionNotARecord",
       reply_with(
           {item_with({{"actions", {{{"type", "button"}, {"action", "x"}, {"version", 3}}}}})}),
       std::nullopt, "invalid type: integer `3`, expected struct Version"},
      {"OneBadAmongMany",
       reply_with({kItem, item_with({{"id", 8}}), item_without({"tags"}), kItem}), std::nullopt,
       "missing field `tags`"},
      {"RepeatedPayloadKeepsTheLast", R"({"payload": {"a": 1}, "payload": []})", json::array(), ""},
  };
}

// The page receives each record with its members in declaration order, absent optionals as null.
TEST_F(CommandsTest, NewsRecordsKeepTheirDeclaredMemberOrder) {
  // Signing in first puts the token on the request, as SendsTheTokenAndTheDeviceHeaders checks.
  sign_in();
  // The reply lists the members out of order (title first, id in the middle, url first in the
  // action), so the expected text below proves they are reordered and not passed through.
  answer("/nuvo/news/get",
         R"({"payload":[{"title":"T","tags":[],"image":"i","id":1,"description":"D",)"
         R"("actions":[{"url":"u","type":"link","action":"a"}]}]})");
  auto news = get_news(app(), endpoints());
  ASSERT_TRUE(news) << news.error();
  // The dump text is compared, so member order counts here as well as the values.
  EXPECT_EQ(
      news->dump(),
      R"([{"id":1,"image":"i","tags":[],"title":"T","description":"D","actions":)"
      R"([{"type":"link","action":"a","label":null,"style":null,"version":null,"url":"u"}]}])");
}

// Joins the server fixture with a parameter, so each NewsCase runs with fresh sign-in and its own
// scripted reply.
class NewsDecoding : public CommandsTest, public ::testing::WithParamInterface<NewsCase> {};

TEST_P(NewsDecoding, AnswersTheRecordsOrTheFirstDecodeMessage) {
  const auto& c = GetParam();
  sign_in();
  answer("/nuvo/news/get", c.body);
  auto news = get_news(app(), endpoints());
  // A case with an answer must succeed and equal it; otherwise only the error text is checked, and
  // it must match exactly.
  if (c.answer) {
    ASSERT_TRUE(news) << news.error();
    // The result is turned into plain json so it compares by value with the case's expected json.
    EXPECT_EQ(json(*news), *c.answer);
  } else {
    // If the decode wrongly succeeds, the failure message shows what it produced.
    ASSERT_FALSE(news) << news->dump();
    EXPECT_EQ(news.error(), c.error);
  }
}

// Each test is named after its case; every name is plain CamelCase, which gtest accepts as a test
// name.
INSTANTIATE_TEST_SUITE_P(Cases, NewsDecoding, ::testing::ValuesIn(news_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The encoding direction: absent optionals (label and url here) are written as null, and members
// come out in declaration order.
TEST(NewsEncoding, MembersInDeclarationOrderAbsentOptionalsNull) {
  // Aggregate order is id, image, tags, title, description, actions; a NewsAction's is type,
  // action, label, style, version, url.
  NewsItem item{-3,
                "i.png",
                {"x"},
                "T",
                "D",
                {NewsAction{"button", "engine::install", std::nullopt, "primary",
                            Version{"v1", "One"}, std::nullopt}}};
  EXPECT_EQ(serialize_news_item(item).dump(),
            R"({"id":-3,"image":"i.png","tags":["x"],"title":"T","description":"D","actions":[)"
            R"({"type":"button","action":"engine::install","label":null,"style":"primary",)"
            R"("version":{"id":"v1","title":"One"},"url":null}]})");
}

class NewsTest : public CommandsTest {};

TEST_F(NewsTest, StatusIsNotExamined) {
  sign_in();
  // A 500 reply still carries a payload, and it is decoded like a 200 one.
  answer_json("/nuvo/news/get", {{"payload", json::array()}}, 500);
  auto news = get_news(app(), endpoints());
  ASSERT_TRUE(news) << news.error();
  EXPECT_EQ(*news, json::array());
}

TEST_F(NewsTest, SendsTheTokenAndTheDeviceHeaders) {
  // A named token, so the exact authorization header can be checked.
  sign_in("tok-news");
  answer_json("/nuvo/news/get", {{"payload", json::array()}});
  ASSERT_TRUE(get_news(app(), endpoints()));
  auto seen = server().requests();
  // Exactly one request: no retry and no extra call for the news.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/nuvo/news/get");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-news");
  // The device header carries the same id that get_client_id answers.
  EXPECT_EQ(seen[0].header("x-client-id"), get_client_id());
  // A GET with no body.
  EXPECT_TRUE(seen[0].body.empty());
}

// ---- get_profile

struct ProfileCase {
  // One profile case: the reply body and status to script, and either the expected dump text of
  // the answer or the exact error.
  const char* name;
  std::string body;
  int status;
  std::optional<std::string> answer;  // the answer's JSON text
  std::string error;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileCases : public CommandsTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileCases, PassesThePayloadThrough) {
  const auto& c = GetParam();
  sign_in();
  answer("/nuvo/profile/get", c.body, c.status);
  // Unlike get_news, get_profile takes only the endpoints.
  auto profile = get_profile(endpoints());
  if (c.answer) {
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->dump(), *c.answer);
  } else {
    ASSERT_FALSE(profile) << profile->dump();
    EXPECT_EQ(profile.error(), c.error);
  }
}

// The payload passes through whatever its type. Object members come back sorted by key, the status
// is never examined (503 still succeeds), and a repeated payload key keeps the last value. A reply
// without a payload, or one that is not an object, answers "Payload not found".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileCases,
    ::testing::Values(
        ProfileCase{"MembersInKeyOrder", R"({"payload":{"b":1,"a":{"d":2,"c":3}}})", 200,
                    R"({"a":{"c":3,"d":2},"b":1})", ""},
        ProfileCase{"String", R"({"payload":"someone"})", 200, R"("someone")", ""},
        ProfileCase{"Number", R"({"payload":42})", 200, "42", ""},
        ProfileCase{"Null", R"({"payload":null})", 200, "null", ""},
        ProfileCase{"AnyStatus", R"({"payload":{"id":"u1"}})", 503, R"({"id":"u1"})", ""},
        ProfileCase{"RepeatedPayload", R"({"payload":"first","payload":{"b":2,"a":1}})", 200,
                    R"({"a":1,"b":2})", ""},
        ProfileCase{"NoPayload", R"({"user":{}})", 200, std::nullopt, "Payload not found"},
        ProfileCase{"NotAnObject", R"([{"payload":1}])", 200, std::nullopt, "Payload not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewsTest, ProfileCarriesTheTokenAndNoDeviceHeader) {
  sign_in("tok-profile");
  answer_json("/nuvo/profile/get", {{"payload", {{"id", "u1"}}}});
  ASSERT_TRUE(get_profile(endpoints()));
  auto seen = server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-profile");
  // The header names are sorted so the comparison does not depend on their sending order; byte
  // order puts "Host" before the lowercase names.
  std::vector<std::string> names = seen[0].header_names();
  std::sort(names.begin(), names.end());
  // Exactly these three: no device header and nothing else besides the token.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "accept", "authorization"}));
}

// Every address on the stand-in that the demo's news and marketplace hand out (links, pictures,
// plugin pages, the authorization server) answers with a page, not the stand-in's "nothing
// scripted" error.
TEST_F(NewsTest, EveryAddressOfTheDemoContentLeadsToAPage) {
  // Scripts the demo's pages on the test server before any of its addresses is asked for.
  standin::serve_demo_content(server());
  const std::string base = server().base_url();
  std::vector<std::string> addresses;
  // A std::function so the lambda can call itself; it walks every value of the demo content.
  std::function<void(const json&)> collect = [&](const json& value) {
    // Only addresses on this server count; outside links are skipped.
    if (value.is_string() && value.get<std::string>().starts_with(base + "/"))
      addresses.push_back(value.get<std::string>());
    // Arrays and objects are both structured, and iterating an object visits its values, so nested
    // addresses are found at any depth.
    if (value.is_structured())
      for (const json& member : value) collect(member);
  };
  collect(standin::demo_news(base));
  for (const json& plugin : standin::demo_plugins(base)) collect(plugin);
  // At least ten addresses, so a walk that found nothing cannot pass by itself.
  ASSERT_GE(addresses.size(), 10u);
  for (const std::string& address : addresses) {
    // A fresh client for each address, with no token or fixture state.
    auto client = api::Client::create();
    ASSERT_TRUE(client) << client.error();
    // The authorization address is a template; its path is what the browser reaches.
    auto reply = client->send(api::get(address.substr(0, address.find('?'))));
    ASSERT_TRUE(reply) << address << ": " << reply.error();
    EXPECT_EQ(reply->status(), 200) << address;
    const std::string type = reply->header("content-type").value_or("");
    // A page means HTML or an image, with the content type checked only by prefix so a charset
    // suffix is allowed.
    EXPECT_TRUE(type.starts_with("text/html") || type.starts_with("image/")) << address << ": " << type;
  }
}

}  // namespace
}  // namespace nuvo::commands_test
