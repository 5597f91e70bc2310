// The request rules: the HTTP client against the stand-in over real HTTPS, the device headers,
// the status texts and the target identity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <set>

#include "commands/api/client.hpp"
#include "commands/api/device_headers.hpp"
#include "commands/api/envelope.hpp"
#include "commands/api/signed_request.hpp"
#include "commands/api/status.hpp"
#include "commands/api/texts.hpp"
#include "commands/auth/auth.hpp"
#include "commands/news/news.hpp"
#include "commands_fixture.hpp"
#include "platform/system_info.hpp"

namespace nuvo::commands_test {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

// ---- status texts, target identity (no server)

TEST(StatusText, CodeBlankAndReasonPhrase) {
  // Each pair is a numeric code and the exact text status_text must return: the code, one blank,
  // then the reason phrase. Codes with no phrase of their own, such as 299, 306 and 599, get the
  // fixed "<unknown status code>" text even though they fall inside ranges that hold known codes.
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {299, "299 <unknown status code>"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(api::status_text(code), text);
}

// target_identity and platform_key are usable in constant expressions, so the Windows mapping is
// checked when the test compiles. The build's own target is checked when the test runs.
TEST(TargetIdentity, WindowsTargetGivesTheServersValues) {
  constexpr auto windows =
      platform::target_identity(platform::TargetOs::windows, platform::TargetArch::x86_64);
  // A wrong os or arch string for the Windows target fails the build, before any test runs.
  static_assert(windows.os == "windows" && windows.arch == "x86_64");
  static_assert(platform::platform_key(windows) == "windows-x86_64");
  // The build's own target must be linux. Its key is the os, a hyphen, then the arch, for example
  // "linux-x86_64" on an x86_64 build.
  EXPECT_EQ(platform::kTarget.os, "linux");
  EXPECT_EQ(platform::platform_key(platform::kTarget),
            "linux-" + std::string(platform::kTarget.arch));
}

TEST(TargetIdentity, OsVersionIsTheFirstThreeNumbersOfTheKernelRelease) {
  // Only the first three dot-separated numbers count. A fourth number and any suffix are dropped,
  // as in the WSL release. Fewer than three numbers, an empty release, or a non-digit among the
  // three all give "Unknown". Leading zeros are dropped, so "06.01.002" becomes "6.1.2".
  const std::pair<const char*, const char*> cases[] = {
      {"6.1.0-18-amd64", "6.1.0"},
      {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
      {"4.19.0", "4.19.0"},
      {"6.8", "Unknown"},
      {"", "Unknown"},
      {"6.x.1", "Unknown"},
      {"06.01.002", "6.1.2"},
  };
  for (const auto& [release, version] : cases)
    EXPECT_EQ(platform::os_version_from_release(release), version) << release;
  // This reads the running kernel's release, so the host's release must parse into three numbers.
  EXPECT_NE(platform::os_version(), "Unknown");
}

TEST(RequestBuild, ForbiddenHeaderValuesFailWithoutShowingTheValue) {
  // Each value holds one control byte: line feed, carriage return, NUL, escape or DEL. The NUL
  // case passes a length of 8 because the plain C-string constructor would stop at the NUL and
  // leave just "secret".
  for (const std::string& bad :
       {std::string("secret\nx"), std::string("secret\rx"), std::string("secret\0x", 8),
        std::string("secret\x1bx"), std::string("secret\x7fx")}) {
    api::Request request = api::get("https://127.0.0.1:1/x");
    api::add_bearer(request, bad);
    // request_build_error inspects the request without sending it. It returns the message a send
    // would fail with, or nothing.
    auto error = api::request_build_error(request);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error,
              "error building request for url (https://127.0.0.1:1/x): invalid value for header "
              "\"authorization\": control characters are not allowed");
    // The token must not appear anywhere in the message, only the header's name.
    EXPECT_EQ(error->find("secret"), std::string::npos);
  }
  // A text that does not parse as a URL is refused, while a normal query string is accepted.
  EXPECT_TRUE(api::request_build_error(api::get("not a url")));
  EXPECT_FALSE(api::request_build_error(api::get("https://127.0.0.1:1/x?a=b")));
  // A blank in the path or query is encoded, as a URL parser would, not refused.
  EXPECT_FALSE(api::request_build_error(api::get("https://127.0.0.1:1/a b?q=c d")));
  // Non-ASCII path characters are percent-encoded byte by byte from UTF-8 in lower-case hex: é
  // becomes %c3%a9. A blank becomes %20 in the path but '+' in the query.
  EXPECT_EQ(api::normalized_url("https://127.0.0.1:1/a b/é?q=c d"),
            "https://127.0.0.1:1/a%20b/%c3%a9?q=c+d");
  // Blanks and tabs are allowed inside a value.
  api::Request spaced = api::get("https://127.0.0.1:1/x");
  // The tab is itself a control byte, yet it is accepted next to the blank, unlike the bytes
  // refused above.
  api::add_bearer(spaced, "a b\tc");
  EXPECT_FALSE(api::request_build_error(spaced));
}

// ---- the client against the stand-in

class ClientTest : public CommandsTest {
 protected:
  // Folds client creation, sending and reading the body into one result. The first failure's text
  // comes back unchanged, so tests can compare the client's exact messages. A new client is made
  // per call, which lets tests change trust and proxy variables between fetches.
  std::expected<std::string, std::string> fetch(const std::string& url) {
    auto client = api::Client::create();
    if (!client) return std::unexpected(client.error());
    auto reply = client->send(api::get(url));
    if (!reply) return std::unexpected(reply.error());
    return reply->text();
  }
};

TEST_F(ClientTest, BodyFramingsAreReadWhole) {
  // 100000 bytes cut into 4096-byte chunks gives 24 full chunks and a last one of 1696 bytes. Each
  // framing must still read back as the whole body.
  const std::string body(100000, 'x');
  server().reply("GET", "/length", Reply::text(body));
  server().reply("GET", "/chunked", Reply::text(body).chunked(4096));
  // A 204 with no body must give an empty text, not an error.
  server().reply("GET", "/empty", Reply::text("", 204));
  EXPECT_EQ(fetch(server().base_url() + "/length"), body);
  EXPECT_EQ(fetch(server().base_url() + "/chunked"), body);
  EXPECT_EQ(fetch(server().base_url() + "/empty"), "");
}

TEST_F(ClientTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  server().handle("GET", "/hop/", [](const standin::RecordedRequest& request) {
    // substr(5) drops the five characters of "/hop/", leaving the count of redirects still to go.
    const int left = std::stoi(request.path.substr(5));
    if (left == 0) return Reply::text("arrived");
    return Reply::redirect("/hop/" + std::to_string(left - 1));
  });
  // From /hop/10 the client makes ten redirects, /hop/10 down to /hop/1, then asks for /hop/0.
  // That is eleven requests in all.
  EXPECT_EQ(fetch(server().base_url() + "/hop/10"), "arrived");
  EXPECT_EQ(server().requests().size(), 11u);

  server().clear_requests();
  // From /hop/11 the eleventh request, /hop/1, answers with an eleventh redirect, which is
  // refused. The error names /hop/1, the last URL actually fetched, and /hop/0 is never asked for.
  auto eleven = fetch(server().base_url() + "/hop/11");
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "error sending request for url (" + server().base_url() +
                                "/hop/1): Maximum (10) redirects followed");
  EXPECT_EQ(server().requests().size(), 11u);
}

TEST_F(ClientTest, StatusAndHeadersComeBeforeTheBodyIsRead) {
  // truncated() sends "partial", 7 bytes, under a length that promises 16 bytes more, then closes.
  server().reply("GET", "/held-body", Reply::text("partial").truncated());
  auto client = api::Client::create();
  ASSERT_TRUE(client);
  // send returns once the status and headers arrive, so this succeeds even though the body will
  // fail.
  auto reply = client->send(api::get(server().base_url() + "/held-body"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status(), 200);
  // content_length reports the announced 23 bytes, not the 7 actually delivered.
  EXPECT_EQ(reply->content_length(), 7u + 16u);
  // The shortfall shows up only when the body is read. The error names the URL and the 16 missing
  // bytes.
  auto body = reply->text();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "error reading response body for url (" + server().base_url() +
                              "/held-body): transfer closed with 16 bytes remaining to read");
}

TEST_F(ClientTest, SendFailuresNameWhatFailedAndTheUrl) {
  // closed_port gives a port that refuses connections, so the send fails before any TLS.
  const std::string refused =
      "https://127.0.0.1:" + std::to_string(closed_port()) + "/nuvo/news/get";
  auto no_server = fetch(refused);
  ASSERT_FALSE(no_server);
  EXPECT_TRUE(no_server.error().starts_with("error sending request for url (" + refused + "): "))
      << no_server.error();
  EXPECT_NE(no_server.error().find("Couldn't connect to server"), std::string::npos)
      << no_server.error();

  // A stand-in whose CA nobody trusts.
  auto stranger = standin::StandIn::start();
  ASSERT_TRUE(stranger) << stranger.error();
  (*stranger)->reply("GET", "/x", Reply::text("{}"));
  auto untrusted = fetch((*stranger)->base_url() + "/x");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), "error sending request for url (" + (*stranger)->base_url() +
                                   "/x): SSL certificate problem: unable to get local issuer "
                                   "certificate");
  // The handshake fails before any HTTP request is written, so this server recorded nothing.
  EXPECT_TRUE((*stranger)->requests().empty());
}

TEST_F(ClientTest, TrustFollowsSslCertFileAndSslCertDir) {
  server().reply("GET", "/x", Reply::text("trusted"));
  const std::string url = server().base_url() + "/x";
  // A hashed folder holding the stand-in's CA, as SSL_CERT_DIR wants it.
  const fs::path folder = home_->root() / "certs";
  fs::create_directories(folder);
  fs::copy_file(server().ca_file(), folder / "standin.pem");
  // This needs the openssl tool on the PATH.
  ASSERT_EQ(std::system(("openssl rehash " + folder.string() + " 2>/dev/null").c_str()), 0);

  ::setenv("SSL_CERT_FILE", (home_->root() / "none.pem").c_str(), 1);
  auto neither = fetch(url);
  ::setenv("SSL_CERT_DIR", folder.c_str(), 1);
  auto by_folder = fetch(url);
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("SSL_CERT_FILE", server().ca_file().c_str(), 1);
  ASSERT_FALSE(neither);
  EXPECT_TRUE(neither.error().ends_with("unable to get local issuer certificate"))
      << neither.error();
  EXPECT_EQ(by_folder, "trusted");
}

TEST_F(ClientTest, ProxyFromTheEnvironmentIsUsed) {
  // https_proxy points at a refused port. If the client honours it, the failure names that port
  // rather than the server's.
  const int dead = closed_port();
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(dead)).c_str(), 1);
  auto through_proxy = fetch(server().base_url() + "/x");
  ::setenv("no_proxy", "127.0.0.1", 1);
  server().reply("GET", "/x", Reply::text("direct"));
  auto bypassed = fetch(server().base_url() + "/x");
  ::unsetenv("https_proxy");
  ::unsetenv("no_proxy");
  ASSERT_FALSE(through_proxy);
  EXPECT_NE(through_proxy.error().find("port " + std::to_string(dead)), std::string::npos)
      << through_proxy.error();
  EXPECT_EQ(bypassed, "direct");
}

TEST_F(ClientTest, AReplyThatNeverComesKeepsTheCallWaitingUntilTheServerGoes) {
  auto held = standin::StandIn::start();
  ASSERT_TRUE(held) << held.error();
  ::setenv("SSL_CERT_FILE", (*held)->ca_file().c_str(), 1);
  (*held)->reply("GET", "/never", Reply::never());
  // The fetch runs on its own thread, so this thread can watch it block and then stop the server.
  // `this` is captured only to call fetch.
  auto call = std::async(std::launch::async,
                         [url = (*held)->base_url() + "/never", this] { return fetch(url); });
  // Waiting for the recorded request proves the call is parked on the reply, not still connecting.
  ASSERT_TRUE((*held)->wait_for_requests(1, 10s));
  EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);  // no reply, so no answer yet
  (*held)->stop();  // drops the held connection; does not wait for the client
  auto result = call.get();
  ::setenv("SSL_CERT_FILE", server().ca_file().c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("error sending request for url (" + (*held)->base_url() +
                                         "/never): "))
      << result.error();
}

// ---- device headers and the bearer token, as the server sees them

class DeviceHeadersTest : public CommandsTest {
 protected:
  // Signs in with the fixture's token and sends one signed GET to /probe. Previous requests are
  // cleared first so exactly one is recorded. If none arrived, an empty request is returned so the
  // header checks fail instead of calling front() on an empty vector.
  standin::RecordedRequest send_signed(bool second_client_id = false) {
    server().clear_requests();
    server().reply("GET", "/probe", Reply::json({{"payload", nullptr}}));
    sign_in("tok-3f9a");
    api::SignedRequest how;
    // The request is built by a callback, not passed ready-made, so send_signed decides whether it
    // is made at all.
    how.request = [this] { return api::get(server().base_url() + "/probe"); };
    how.app = &app();
    how.client_id_again = second_client_id;
    auto sent = api::send_signed(how);
    EXPECT_TRUE(sent) << sent.error();
    auto seen = server().requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? standin::RecordedRequest{} : seen.front();
  }

  // Keeps only the "x-" names, in the order the server received them. The order test relies on
  // that order.
  static std::vector<std::string> device_names(const standin::RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& name : request.header_names())
      if (name.starts_with("x-")) names.push_back(name);
    return names;
  }
};

TEST_F(DeviceHeadersTest, SixHeadersWithTheirValuesInLowerCase) {
  set_client_id("client-77");
  const auto request = send_signed();
  EXPECT_EQ(request.header("authorization"), "Bearer tok-3f9a");
  EXPECT_EQ(request.header("accept"), "*/*");
  EXPECT_EQ(request.header("x-device-os"), "linux");
  EXPECT_EQ(request.header("x-client-id"), "client-77");
  EXPECT_EQ(request.header("x-device-os-version"), platform::os_version());
  EXPECT_EQ(request.header("x-device-arch"), std::string(platform::kTarget.arch));
  // A fresh home has no engine version stored, so the fixed "NotInstalled" text is sent.
  EXPECT_EQ(request.header("x-current-engine-version"), "NotInstalled");
  EXPECT_EQ(request.header("x-app-version"), "0.2.4");
  // Without client_id_again the id header appears exactly once.
  EXPECT_EQ(request.header_values("x-client-id").size(), 1u);
  // libcurl writes its own Host line; every line the program adds is in lower case.
  for (const auto& name : request.header_names()) {
    if (name == "Host") continue;
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
  }
  // The six are the device os, its version, its arch, the client id, the engine version and the
  // app version.
  EXPECT_EQ(device_names(request).size(), 6u);
}

TEST_F(DeviceHeadersTest, EngineVersionOnlyWhenTheStoreHoldsAString) {
  // Only a JSON string under "version" is sent as-is. A number, null or object falls back to
  // "NotInstalled", the same as a missing key.
  const std::pair<std::optional<nlohmann::json>, std::string> cases[] = {
      {std::nullopt, "NotInstalled"},
      {nlohmann::json("1.4.0"), "1.4.0"},
      {nlohmann::json(140), "NotInstalled"},
      {nlohmann::json(nullptr), "NotInstalled"},
      {nlohmann::json({{"id", "1.4.0"}}), "NotInstalled"},
  };
  for (const auto& [stored, expected] : cases) {
    // The store is opened again on every pass, and the absent case removes the key. Otherwise the
    // previous case's value would carry over.
    auto store = app().store(api::kEngineStoreFile);
    ASSERT_TRUE(store) << store.error();
    if (stored) {
      (*store)->set("version", *stored);
    } else {
      (*store)->remove("version");
    }
    EXPECT_EQ(send_signed().header("x-current-engine-version"), expected)
        << (stored ? stored->dump() : "absent");
  }
}

TEST_F(DeviceHeadersTest, OrderChangesFromRequestToRequest) {
  std::set<std::vector<std::string>> orders;
  // Twenty sends yield at least two different orders only if the six device headers are reordered
  // per request. A fixed order would give a set of size one.
  for (int i = 0; i < 20; ++i) orders.insert(device_names(send_signed()));
  EXPECT_GT(orders.size(), 1u);
  // Reordering must neither drop nor repeat a name: every order still holds six distinct ones.
  for (const auto& order : orders) EXPECT_EQ(std::set(order.begin(), order.end()).size(), 6u);
}

TEST_F(DeviceHeadersTest, PluginRequestsCarryTheClientIdTwice) {
  set_client_id("client-77");
  // client_id_again adds a second x-client-id line with the same value.
  const auto request = send_signed(true);
  EXPECT_EQ(request.header_values("x-client-id"),
            (std::vector<std::string>{"client-77", "client-77"}));
}

TEST_F(DeviceHeadersTest, AClientIdWithALineFeedIsReplacedAndTheRequestGoesOut) {
  // No header can carry it, so it counts as unreadable: a new id takes its place for good.
  set_client_id("client-77\n");
  sign_in();
  answer_json("/nuvo/news/get", {{"payload", nlohmann::json::array()}});
  auto news = get_news(app(), endpoints());
  ASSERT_TRUE(news) << news.error();
  ASSERT_EQ(server().requests().size(), 1u);
  const std::string sent = server().requests()[0].header("x-client-id").value_or("");
  // The replacement id is 36 characters long. get_client_id returning the same text shows it was
  // written back, not just used once.
  EXPECT_EQ(sent.size(), 36u) << sent;
  EXPECT_EQ(get_client_id(), sent);
}

// ---- the signed request on its own: the order of its steps and the reply rules

class SignedRequestTest : public CommandsTest {
 protected:
  using Answer = std::expected<nlohmann::json, std::string>;

  // The baseline for these tests is a GET of /probe with the default reply rule. Each test
  // overrides only the fields it checks.
  api::SignedRequest probe() {
    api::SignedRequest how;
    how.request = [this] { return api::get(server().base_url() + "/probe"); };
    how.app = &app();
    return how;
  }
};

TEST_F(SignedRequestTest, SignedOutNothingIsMadeAndTheClientIdIsNotRead) {
  int made = 0;
  api::SignedRequest how = probe();
  how.request = [&] {
    ++made;
    return api::get(server().base_url() + "/probe");
  };
  how.client_id_again = true;
  how.signed_out = nlohmann::json::array({"signed out"});
  server().reply("GET", "/probe", Reply::json({{"payload", 1}}));
  // Signed out, the caller's signed_out value is the answer, and the request callback is never
  // run.
  EXPECT_EQ(api::send_signed(how), Answer(nlohmann::json::array({"signed out"})));
  EXPECT_EQ(made, 0);
  // Reading the client id would have created its file.
  EXPECT_FALSE(fs::exists(data_dir() / ".client"));
  EXPECT_TRUE(server().requests().empty());

  sign_in();
  // After signing in, the same setup builds the request once and returns the payload, 1. The token
  // is therefore checked before both the request build and the client id read.
  EXPECT_EQ(api::send_signed(how), Answer(1));
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(fs::exists(data_dir() / ".client"));
}

TEST_F(SignedRequestTest, ARequestThatCannotBeMadeSendsNothing) {
  sign_in();
  api::SignedRequest how = probe();
  how.request = []() -> std::expected<api::Request, std::string> {
    return std::unexpected(std::string("Unknown store type: x"));
  };
  // The callback's error text comes back verbatim, and no connection is made.
  EXPECT_EQ(api::send_signed(how), Answer(std::unexpected("Unknown store type: x")));
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(SignedRequestTest, TheReplyIsReadByTheRuleTheCallerNames) {
  sign_in();
  // A default rule accepts any status and reads an absent payload as null. missing_payload turns
  // the absent case into an error, while a null payload still counts as present. status_prefix
  // confines success to 200–299 and judges status before the body. json_prefix goes before the
  // decoder's text. read_body false skips the body but still judges status.
  api::ReplyRule any_status;
  api::ReplyRule payload_required;
  payload_required.missing_payload = "Missing hub payload";
  api::ReplyRule two_hundreds;
  two_hundreds.status_prefix = "Hub returned ";
  two_hundreds.json_prefix = "Hub JSON error: ";
  // unread copies two_hundreds, so its status range still applies. Only the prefix and body
  // reading differ.
  api::ReplyRule unread = two_hundreds;
  unread.status_prefix = "Install callback returned ";
  unread.read_body = false;
  const struct {
    const char* what;
    api::ReplyRule rule;
    Reply reply;
    Answer answer;
  } cases[] = {
      {"any status is read", any_status, Reply::json({{"payload", {1}}}, 500), nlohmann::json({1})},
      {"no payload reads as null", any_status, Reply::json({{"other", 1}}), nlohmann::json()},
      {"no payload has its text", payload_required, Reply::json({{"other", 1}}),
       std::unexpected("Missing hub payload")},
      {"a null payload is one", payload_required, Reply::json({{"payload", nullptr}}),
       nlohmann::json()},
      {"outside 2xx, before the body", two_hundreds, Reply::text("not json", 404),
       std::unexpected("Hub returned 404 Not Found")},
      {"299 is a success", two_hundreds, Reply::json({{"payload", 2}}, 299), nlohmann::json(2)},
      {"the decode text after its prefix", two_hundreds, Reply::text("nope"),
       std::unexpected("Hub JSON error: error decoding response body: " + reader_message("nope"))},
      {"a body never read", unread, Reply::text("not json", 201), nlohmann::json()},
      {"a body never read, its status still judged", unread, Reply::text("", 409),
       std::unexpected("Install callback returned 409 Conflict")},
  };
  // Each case rescripts /probe, so the cases share one route without affecting one another.
  for (const auto& c : cases) {
    server().reply("GET", "/probe", c.reply);
    api::SignedRequest how = probe();
    how.reply = c.rule;
    EXPECT_EQ(api::send_signed(how), c.answer) << c.what;
  }
}

}  // namespace
}  // namespace nuvo::commands_test
