// Sign-in and plugin deep links, in-process, with a real Secret Service on a private bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/auth/auth.hpp"
#include "e2e/test_home.hpp"
#include "lib/deep_link.hpp"
#include "platform/url.hpp"
#include "support/keyring.hpp"

namespace nuvo {
namespace {

namespace fs = std::filesystem;

// One private session bus with a running keyring serves the whole suite. Each test gets a fresh
// home, so stored tokens never carry over from one test to the next.
class DeepLinkTest : public ::testing::Test {
 protected:
  // The session is moved into session_ only after both the bus and its keyring have started.
  static void SetUpTestSuite() {
    auto session = test_support::PrivateSession::start();
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE((*session)->start_keyring());
    session_ = std::move(*session);
  }
  // Dropping the session ends the private bus and keyring after the last test of the suite.
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    auto home = e2e::TestHome::create("deep-link");
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    // setenv with overwrite 1 replaces the previous test's values, so the code under test sees
    // this test's folders.
    for (const auto& [name, value] : home_->variables()) {
      // The keyring keeps its own files where it started; only the program's folders move.
      if (name == "XDG_RUNTIME_DIR") continue;
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }

  // Text that does not parse as a URL gives nullopt without calling handle_deep_link. The tests
  // treat that the same as a link that does nothing.
  std::optional<DeepLinkAction> link(const std::string& text) {
    auto url = platform::parse_url(text);
    if (!url) return std::nullopt;
    return handle_deep_link(*url);
  }

  // The clear-text token file under the data home. Tests check that it stays absent, and one test
  // makes it a folder so that the write fails.
  fs::path token_file() const { return home_->data_home() / "Vantoro" / "Nuvo" / ".access"; }

  static inline std::unique_ptr<test_support::PrivateSession> session_;
  std::optional<e2e::TestHome> home_;
};

// Escaped and raw NUL bytes survive decoding in both keys and values. Only bytes that are not
// valid UTF-8 become U+FFFD. For example, in %C3%28 the lone C3 becomes U+FFFD while the following
// '(' is kept.
TEST(FormUrlencodedTest, NulsStayAndOnlyWhatIsNotUtf8IsReplaced) {
  using namespace std::string_literals;
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string query;
    Pairs pairs;
  };
  const Case cases[] = {
      {"a=%00&b=x%00y", {{"a", "\0"s}, {"b", "x\0y"s}}},
      {"k=a\0b&\0=v"s, {{"k", "a\0b"s}, {"\0"s, "v"}}},
      {"t=x%00y%FFz", {{"t", "x\0y\uFFFDz"s}}},
      {"%C3%28=%00%FF", {{"\uFFFD(", "\0\uFFFD"s}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::parse_form_urlencoded(c.query), c.pairs) << c.query;
}

// With two token parameters only the first counts. '+' decodes to a space and %2B to '+'. The
// scheme matches case-insensitively; path, other parameters and fragment are ignored.
// get_access_token then reads back the decoded token.
TEST_F(DeepLinkTest, SignInLinksStoreTheFirstTokenDecoded) {
  using namespace std::string_literals;
  struct Case {
    const char* url;
    std::string token;
  };
  const Case cases[] = {
      {"nuvo://auth?token=a+b%2Bc&token=x", "a b+c"},
      {"NUVO://auth?token=t", "t"},
      {"nuvo://auth/some/path?x=1&token=%D1%82%D0%BE%D0%BA%D0%B5%D0%BD#frag", "токен"},
      {"nuvo://auth?token=tab%09inside", "tab\tinside"},
  };
  for (const auto& c : cases) {
    auto action = link(c.url);
    ASSERT_TRUE(action) << c.url;
    EXPECT_EQ(action->kind, DeepLinkAction::Kind::auth);
    EXPECT_EQ(action->value, c.token) << c.url;
    EXPECT_EQ(get_access_token(), c.token) << c.url;
  }
}

// Host matching is exact and case-sensitive: AUTH fails while the scheme NUVO passes. nuvo:auth
// has no host at all, and connect needs pluginId rather than plugin. None of these writes the
// token file.
TEST_F(DeepLinkTest, LinksThatDoNothing) {
  for (const char* url :
       {"nuvo://AUTH?token=t", "https://auth?token=t", "nuvo://auth", "nuvo://auth?access=t",
        "nuvo://other?token=t", "nuvo:auth?token=t", "nuvo://connect?plugin=1",
        // Hosts count as written, so escapes that decode to a known host do not.
        "nuvo://%61uth?token=t", "nuvo://au%74h?token=t", "nuvo://user@%61uth:1?token=t",
        "nuvo://%63onnect?pluginId=1", "nuvo:\t//%61uth?token=t"}) {
    EXPECT_FALSE(link(url)) << url;
  }
  EXPECT_FALSE(fs::exists(token_file()));
}

// The first link stores "good". Every later link has an empty first token or carries a NUL, CR,
// LF, ESC or DEL byte. Each must be refused, with "good" still stored afterwards.
TEST_F(DeepLinkTest, ATokenThatCannotBeSentKeepsTheSignInThatWasThere) {
  ASSERT_TRUE(link("nuvo://auth?token=good"));
  // Each would leave every request failing, or going out as "Bearer ".
  for (const char* url :
       {"nuvo://auth?token=", "nuvo://auth?token=&token=second", "nuvo://auth?token=ab%00cd",
        "nuvo://auth?token=a%0Db", "nuvo://auth?token=a%0Ab", "nuvo://auth?token=x%0D%0AX-Other:+1",
        "nuvo://auth?token=%1B", "nuvo://auth?token=%7F"}) {
    EXPECT_FALSE(link(url)) << url;
    EXPECT_EQ(get_access_token(), "good") << url;
  }
}

// A connect link answers with the plugin id and writes no token file.
TEST_F(DeepLinkTest, PluginLinkLeavesTheTokenAlone) {
  auto action = link("nuvo://connect?pluginId=42");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->kind, DeepLinkAction::Kind::connect);
  EXPECT_EQ(action->value, "42");
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(DeepLinkTest, ATokenThatCannotBeStoredDropsTheLink) {
  // A folder where the token file belongs makes the write fail.
  fs::create_directories(token_file());
  // Capture starts before the call, so the message printed when the write fails is caught.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(link("nuvo://auth?token=t"));
  // The user is told why the sign-in did not take, with the system's reason.
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("The sign-in could not be kept: ")) << said;
  EXPECT_NE(said.find("(os error "), std::string::npos) << said;
}

}  // namespace
}  // namespace nuvo
