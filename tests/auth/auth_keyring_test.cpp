// The token against a real Secret Service: a gnome-keyring on a private session bus, started
// once for this process.
#include <libsecret/secret.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth_fixture.hpp"
#include "commands/auth/auth.hpp"
#include "platform/data_protection.hpp"
#include "support/file_size_limit.hpp"
#include "support/keyring.hpp"
#include "utils/header_value.hpp"

namespace nuvo::auth_test {
namespace {

class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto session = test_support::PrivateSession::start();
    ASSERT_TRUE(session.has_value()) << session.error();
    session_ = std::move(*session);
    auto keyring = session_->start_keyring();
    ASSERT_TRUE(keyring.has_value()) << keyring.error();
    ASSERT_GE(sodium_init(), 0);
  }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<test_support::PrivateSession> session_;
};

[[maybe_unused]] auto* const keyring_environment =
    ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

const std::string kMagic(platform::kProtectedMagic);
constexpr std::size_t kOverhead = 8 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;

// The key item, read and written the way any Secret Service client would.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = platform::kProtectionKeySchema.data();
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {platform::kProtectionKeyAttribute.data(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

std::optional<std::string> stored_key_text() {
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(key_schema(), nullptr, &error,
                                            platform::kProtectionKeyAttribute.data(),
                                            platform::kProtectionKeyAttributeValue.data(), nullptr);
  EXPECT_EQ(error, nullptr) << error->message;
  if (text == nullptr) return std::nullopt;
  std::string result(text);
  secret_password_free(text);
  return result;
}

void store_key_text(const std::string& text) {
  GError* error = nullptr;
  EXPECT_TRUE(secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "test",
                                         text.c_str(), nullptr, &error,
                                         platform::kProtectionKeyAttribute.data(),
                                         platform::kProtectionKeyAttributeValue.data(), nullptr));
  EXPECT_EQ(error, nullptr) << error->message;
}

std::string key_text_of(const std::array<unsigned char, 32>& key) {
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)> text{};
  sodium_bin2base64(text.data(), text.size(), key.data(), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return text.data();
}

void clear_key() {
  GError* error = nullptr;
  secret_password_clear_sync(key_schema(), nullptr, &error,
                             platform::kProtectionKeyAttribute.data(),
                             platform::kProtectionKeyAttributeValue.data(), nullptr);
  EXPECT_EQ(error, nullptr) << error->message;
}

// Seals `clear` the way the token file is laid out, under `key`. The nonce starts with 0xFF, so
// the result never passes as UTF-8 clear text.
std::string seal(std::string_view clear, const std::array<unsigned char, 32>& key) {
  std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  nonce[0] = 0xFF;
  std::string box(clear.size() + crypto_secretbox_MACBYTES, '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                        nonce.data(), key.data());
  return kMagic + std::string(nonce.begin(), nonce.end()) + box;
}

class KeyringToken : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    clear_key();  // each test starts with no key, also when the binary runs them all at once
    platform::forget_protection_key();  // and as a fresh start of the program, keeping none
  }
};

struct TokenCase {
  const char* name;
  std::string token;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public KeyringToken, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(RoundTrip, SetThenGetAnswersTheTokenExactly) {
  const std::string& token = GetParam().token;
  auto set = set_access_token(token);
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_TRUE(has_access_token());
  EXPECT_EQ(get_access_token(), token);

  const std::string file = read(token_file());
  EXPECT_TRUE(file.starts_with(kMagic));
  EXPECT_EQ(file.size(), kOverhead + token.size());
  if (token.size() >= 8) {
    EXPECT_EQ(file.find(token), std::string::npos) << "token in the clear";
  }
  EXPECT_EQ(mode_of(token_file()), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Values(TokenCase{"Jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"},
                      TokenCase{"Untrimmed", "  token with spaces and a tab\t"},
                      TokenCase{"Unicode", "t\xc3\xb6k\xc3\xa9n-\xe2\x9c\x93-\xf0\x9f\x94\x91"},
                      TokenCase{"Long", std::string(100000, 'k')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyringToken, KeyIsOneItemOfOurSchemaThatOpensTheFile) {
  ASSERT_TRUE(set_access_token("first-token-of-the-user").has_value());
  const auto key_text = stored_key_text();
  ASSERT_TRUE(key_text.has_value());

  // A second sign-in seals under the same key.
  ASSERT_TRUE(set_access_token("second-token-of-the-user").has_value());
  EXPECT_EQ(stored_key_text(), key_text);

  std::array<unsigned char, 32> key{};
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(key.data(), key.size(), key_text->data(), key_text->size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(length, key.size());
  const std::string file = read(token_file());
  ASSERT_GT(file.size(), kOverhead);
  const auto* sealed = reinterpret_cast<const unsigned char*>(file.data());
  std::string clear(file.size() - kOverhead, '\0');
  ASSERT_EQ(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                       sealed + 8 + crypto_secretbox_NONCEBYTES,
                                       file.size() - 8 - crypto_secretbox_NONCEBYTES, sealed + 8,
                                       key.data()),
            0);
  EXPECT_EQ(clear, "second-token-of-the-user");
}

TEST_F(KeyringToken, SignInReplacesAClearTextFile) {
  write(token_file(), "clear-token-of-an-earlier-version");
  fs::permissions(token_file(), fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(get_access_token(), "clear-token-of-an-earlier-version");

  ASSERT_TRUE(set_access_token("token-after-the-next-sign-in").has_value());
  const std::string file = read(token_file());
  EXPECT_TRUE(file.starts_with(kMagic));
  EXPECT_EQ(file.find("token-after-the-next-sign-in"), std::string::npos);
  EXPECT_EQ(mode_of(token_file()), 0600u);
  EXPECT_EQ(get_access_token(), "token-after-the-next-sign-in");
}

TEST_F(KeyringToken, FileSealedUnderAnotherKeyIsAbsent) {
  ASSERT_TRUE(set_access_token("this-users-token").has_value());  // this user's key exists
  std::array<unsigned char, 32> other_key{};
  randombytes_buf(other_key.data(), other_key.size());
  write(token_file(), seal("someone-elses-token", other_key));
  EXPECT_TRUE(has_access_token());
  EXPECT_EQ(get_access_token(), std::nullopt);
}

TEST_F(KeyringToken, LostKeyLeavesTheFileUnreadableFromTheNextStartUntilTheNextSignIn) {
  ASSERT_TRUE(set_access_token("token-sealed-with-the-lost-key").has_value());
  clear_key();
  // The running program keeps the key it has read; the next start no longer finds it.
  EXPECT_EQ(get_access_token(), "token-sealed-with-the-lost-key");
  platform::forget_protection_key();
  EXPECT_TRUE(has_access_token());
  // The sealed bytes fall back to the clear-text rule; 40 random bytes of nonce and tag are
  // never all valid UTF-8 in practice.
  EXPECT_EQ(get_access_token(), std::nullopt);

  ASSERT_TRUE(set_access_token("token-of-the-next-sign-in").has_value());
  EXPECT_TRUE(stored_key_text().has_value());
  EXPECT_EQ(get_access_token(), "token-of-the-next-sign-in");
}

TEST_F(KeyringToken, UnreadableKeyIsReplacedAtTheNextSignIn) {
  std::array<unsigned char, 32> key{};
  randombytes_buf(key.data(), key.size());
  write(token_file(), seal("token-under-a-key", key));
  store_key_text("this is not a key");
  EXPECT_EQ(get_access_token(), std::nullopt);

  ASSERT_TRUE(set_access_token("token-under-a-fresh-key").has_value());
  EXPECT_NE(stored_key_text(), "this is not a key");
  EXPECT_EQ(get_access_token(), "token-under-a-fresh-key");
}

TEST_F(KeyringToken, KeyReplacedByAnotherInstanceIsReadAgain) {
  ASSERT_TRUE(set_access_token("token-under-the-first-key").has_value());
  ASSERT_EQ(get_access_token(), "token-under-the-first-key");  // the first key is kept now

  // Another instance of the program replaces the key and seals a new token under it.
  std::array<unsigned char, 32> key{};
  randombytes_buf(key.data(), key.size());
  clear_key();
  store_key_text(key_text_of(key));
  write(token_file(), seal("token-under-the-second-key", key));
  EXPECT_EQ(get_access_token(), "token-under-the-second-key");
}

TEST_F(KeyringToken, FailedKeyReadIsNotKept) {
  std::array<unsigned char, 32> key{};
  randombytes_buf(key.data(), key.size());
  write(token_file(), seal("token-whose-key-comes-later", key));
  EXPECT_EQ(get_access_token(), std::nullopt);  // no key in the keyring yet

  store_key_text(key_text_of(key));
  EXPECT_EQ(get_access_token(), "token-whose-key-comes-later");
}

TEST_F(KeyringToken, WriteFailureAnswersTheOsError) {
  write(data_dir(), "a file where the folder belongs");
  ::testing::internal::CaptureStderr();
  auto result = set_access_token("token-that-cannot-be-written");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
}

TEST_F(KeyringToken, TokenFolderAnswersTheOsError) {
  fs::create_directories(token_file());
  auto result = set_access_token("token-that-cannot-be-written");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
}

TEST_F(KeyringToken, ATokenThatCannotBeSentIsRefusedAndTheSignInStays) {
  ASSERT_TRUE(set_access_token("good-token").has_value());
  const std::string file = read(token_file());
  const TokenCase refused[] = {
      {"Empty", ""},
      {"Nul", std::string("to\0ken", 6)},
      {"CarriageReturn", "tok\ren"},
      {"LineFeed", "  token with a line feed\n"},
      {"HeaderInjected", "t\r\nX-Other: 1"},
      {"Escape", "\x1b[0mtoken"},
      {"Delete", "token\x7f"},
  };
  for (const auto& c : refused) {
    auto set = set_access_token(c.token);
    ASSERT_FALSE(set.has_value()) << c.name;
    EXPECT_EQ(set.error(), kUnsendableToken) << c.name;
    EXPECT_EQ(get_access_token(), "good-token") << c.name;
    EXPECT_EQ(read(token_file()), file) << c.name;
  }
}

TEST_F(KeyringToken, AWriteThatFailsMidwayLeavesTheEarlierTokenWhole) {
  ASSERT_TRUE(set_access_token("first-token").has_value());
  const std::string before = read(token_file());
  {
    // The new file takes 16 bytes and no more, as a disk that fills up under it.
    test_support::FileSizeLimit limit(16);
    ASSERT_TRUE(limit.ok());
    auto set = set_access_token(std::string(4096, 't'));
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(read(token_file()), before);
  EXPECT_TRUE(has_access_token());
  EXPECT_EQ(get_access_token(), "first-token");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{".access"}) << "the unfinished file stayed";
}

TEST_F(KeyringToken, ConcurrentFirstSignInsAgreeOnOneKey) {
  // Several threads find no key at once; whichever file is written last must still open.
  std::vector<std::thread> threads;
  std::vector<std::string> tokens;
  for (int i = 0; i < 6; ++i) tokens.push_back("token-of-thread-" + std::to_string(i));
  std::vector<bool> ok(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    threads.emplace_back([&, i] { ok[i] = set_access_token(tokens[i]).has_value(); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << i;
  const auto token = get_access_token();
  ASSERT_TRUE(token.has_value());
  EXPECT_NE(std::find(tokens.begin(), tokens.end(), *token), tokens.end()) << *token;

  // And readers on several threads all see it.
  std::vector<std::optional<std::string>> seen(6);
  threads.clear();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = get_access_token(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, token);
}

}  // namespace
}  // namespace nuvo::auth_test
