// The data folder, the token file and the client id, with no Secret Service in reach: this
// process's session bus address points at nothing, so no test can reach a real keyring.
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <latch>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth_fixture.hpp"
#include "commands/auth/auth.hpp"
#include "platform/data_protection.hpp"
#include "platform/known_folders.hpp"
#include "utils/fs.hpp"

namespace nuvo::auth_test {
namespace {

[[maybe_unused]] const bool no_session_bus = [] {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvo-auth-test/bus", 1);
  return true;
}();

// ---- the data home and the data folder

struct DataHomeCase {
  const char* name;
  std::optional<std::string> xdg;   // none: unset; "@" is replaced by the test's root
  std::optional<std::string> home;  // likewise
  std::string expected;             // "@" the test's root, "~" the password database's home
};

void PrintTo(const DataHomeCase& c, std::ostream* os) { *os << c.name; }

class DataHome : public TempHome, public ::testing::WithParamInterface<DataHomeCase> {};

std::string expand(std::string text, const fs::path& root) {
  if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, root.string());
  if (auto tilde = text.find('~'); tilde != std::string::npos) {
    const passwd* entry = ::getpwuid(::geteuid());
    text.replace(tilde, 1, entry != nullptr ? entry->pw_dir : "<no password entry>");
  }
  return text;
}

TEST_P(DataHome, ResolvesLikeTheBaseDirectoryRules) {
  const auto& c = GetParam();
  auto set_or_unset = [&](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, expand(*value, root_).c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  set_or_unset("XDG_DATA_HOME", c.xdg);
  set_or_unset("HOME", c.home);
  auto home = platform::roaming_data_home();
  ASSERT_TRUE(home.has_value()) << home.error();
  EXPECT_EQ(home->string(), expand(c.expected, root_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataHome,
    ::testing::Values(DataHomeCase{"AbsoluteXdg", "@/xdg", "@/home", "@/xdg"},
                      DataHomeCase{"RelativeXdgIgnored", "relative/data", "@/home",
                                   "@/home/.local/share"},
                      DataHomeCase{"EmptyXdgIgnored", "", "@/home", "@/home/.local/share"},
                      DataHomeCase{"XdgUnset", std::nullopt, "@/home", "@/home/.local/share"},
                      DataHomeCase{"BothUnset", std::nullopt, std::nullopt, "~/.local/share"},
                      DataHomeCase{"EmptyHome", std::nullopt, "", "~/.local/share"}),
    [](const auto& info) { return std::string(info.param.name); });

using AppDataDir = TempHome;

TEST_F(AppDataDir, CreatesEveryMissingFolderPrivately) {
  ::testing::internal::CaptureStderr();
  auto dir = app_data_dir();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, data_dir());
  EXPECT_TRUE(fs::is_directory(data_dir()));
  for (const auto& folder : {data_home_, data_home_ / "Vantoro", data_dir()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  // Resolved and made again on every call: a folder removed in between comes back.
  fs::remove(data_dir());
  EXPECT_EQ(app_data_dir().value(), data_dir());
  EXPECT_TRUE(fs::is_directory(data_dir()));
}

TEST_F(AppDataDir, KeepsTheModeOfFoldersThatExist) {
  fs::create_directories(data_home_);
  fs::permissions(data_home_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(app_data_dir().has_value());
  EXPECT_EQ(mode_of(data_home_), 0750u);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
}

// A file where the folder belongs stops the creation whoever runs the test (root included).
class BlockedDataDir : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    write(data_dir(), "not a folder");
  }
};

TEST_F(BlockedDataDir, ReportsTheFailureAndAnswersThePathAnyway) {
  ::testing::internal::CaptureStderr();
  auto dir = app_data_dir();
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "failed to create AppData dir " + data_dir().string() + ": File exists (os error 17)\n");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, data_dir());
}

TEST_F(BlockedDataDir, TokenIsAbsentAndEachClientIdIsNew) {
  EXPECT_FALSE(has_access_token());
  EXPECT_EQ(get_access_token(), std::nullopt);
  const std::string first = get_client_id();
  const std::string second = get_client_id();
  EXPECT_TRUE(is_uuid_v4(first)) << first;
  EXPECT_TRUE(is_uuid_v4(second)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(read(data_dir()), "not a folder");
}

TEST_F(AppDataDir, UnwritableDataHomeAnswersFreshClientIds) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  fs::create_directories(data_home_);
  fs::permissions(data_home_, fs::perms::owner_read | fs::perms::owner_exec);
  ::testing::internal::CaptureStderr();
  const std::string first = get_client_id();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to create AppData dir " +
                                                          data_dir().string() +
                                                          ": Permission denied (os error 13)\n");
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_NE(get_client_id(), first);
  EXPECT_FALSE(has_access_token());
}

// ---- no data home at all: only a user without a password entry and without HOME has none

using NoBaseDirsDeathTest = TempHome;

TEST_F(NoBaseDirsDeathTest, EveryOperationFallsBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  EXPECT_EXIT(
      {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
          std::fputs("cannot change user\n", stderr);
          std::exit(2);
        }
        std::string failures;
        auto check = [&](bool ok, const char* what) {
          if (!ok) failures += std::string(what) + "\n";
        };
        auto dir = app_data_dir();
        check(!dir && dir.error() == "cannot resolve base dirs", "app_data_dir fails");
        check(!has_access_token(), "has_access_token is false");
        check(get_access_token() == std::nullopt, "get_access_token is absent");
        auto set = set_access_token("token-value");
        check(!set && set.error() == "cannot resolve base dirs", "set_access_token's error");
        const std::string first = get_client_id();
        const std::string second = get_client_id();
        check(is_uuid_v4(first) && is_uuid_v4(second) && first != second,
              "get_client_id answers a fresh id each call");
        std::fputs(failures.c_str(), stderr);
        std::exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- the client id

using ClientId = TempHome;

TEST_F(ClientId, FreshInstallationMakesStoresAndKeepsOne) {
  const std::string id = get_client_id();
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  EXPECT_TRUE(fs::is_directory(data_home_ / "Vantoro"));
  EXPECT_EQ(read(client_file()), id);
  EXPECT_EQ(get_client_id(), id);
  EXPECT_EQ(get_client_id(), id);
}

TEST_F(ClientId, IdsDifferBetweenInstallations) {
  std::set<std::string> ids;
  for (int i = 0; i < 32; ++i) {
    fs::remove(client_file());
    const std::string id = get_client_id();
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 32u);
}

struct KeptContent {
  const char* name;
  std::string content;
};

void PrintTo(const KeptContent& c, std::ostream* os) { *os << c.name; }

class ClientIdKept : public TempHome, public ::testing::WithParamInterface<KeptContent> {};

TEST_P(ClientIdKept, FileTextIsAnsweredUnchanged) {
  write(client_file(), GetParam().content);
  EXPECT_EQ(get_client_id(), GetParam().content);
  EXPECT_EQ(read(client_file()), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientIdKept,
    ::testing::Values(KeptContent{"Abc", "abc"}, KeptContent{"Empty", ""},
                      KeptContent{"Spaces", "  padded id "}, KeptContent{"Tab", "a\tb"},
                      KeptContent{"UpperCaseUuid", "0F1E2D3C-4B5A-4968-8776-655443322110"},
                      KeptContent{"Unicode", "kl\xc3\xa9-\xf0\x9f\x94\x91"},
                      KeptContent{"AtTheLengthBound", std::string(4000, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

class ClientIdReplaced : public TempHome, public ::testing::WithParamInterface<KeptContent> {};

TEST_P(ClientIdReplaced, FileThatIsNotUtf8OrCannotBeSentGetsANewId) {
  write(client_file(), GetParam().content);
  const std::string id = get_client_id();
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  EXPECT_EQ(read(client_file()), id);
}

// Each is malformed UTF-8 in its own way.
const auto kNotUtf8 = ::testing::Values(
    KeptContent{"InvalidByte", "abc\xff"}, KeptContent{"LoneContinuation", "\x80"},
    KeptContent{"Overlong", "\xc0\xaf"}, KeptContent{"OverlongThreeBytes", "\xe0\x80\xaf"},
    KeptContent{"Surrogate", "\xed\xa0\x80"}, KeptContent{"BeyondUnicode", "\xf4\x90\x80\x80"},
    KeptContent{"Truncated", "ab\xe2\x82"}, KeptContent{"Latin1", "caf\xe9"});

INSTANTIATE_TEST_SUITE_P(Cases, ClientIdReplaced, kNotUtf8,
                         [](const auto& info) { return std::string(info.param.name); });

// Each would make every request that carries it fail, for good.
INSTANTIATE_TEST_SUITE_P(
    Unsendable, ClientIdReplaced,
    ::testing::Values(KeptContent{"LineFeed", "abc\n"}, KeptContent{"CrLf", "  padded id \r\n"},
                      KeptContent{"HeaderInjected", "id\r\nX-Other: 1"},
                      KeptContent{"Nul", std::string("a\0b", 3)},
                      KeptContent{"Escape", "\x1b[31mid"}, KeptContent{"Delete", "id\x7f"},
                      KeptContent{"PastTheLengthBound", std::string(4001, 'x')},
                      KeptContent{"FiveMegabytes", std::string(5 << 20, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// First calls at once, on threads of this process and in other processes, all answer the one
// id that the file keeps: when none is there, and when the one there cannot be sent.
TEST_F(ClientId, FirstCallsAtOnceAgreeOnOneId) {
  constexpr int kCallers = 6;
  for (const bool unsendable_first : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      fs::remove(client_file());
      if (unsendable_first) write(client_file(), "old id\r\n");
      // Other processes, each reporting its id through a pipe.
      int pipe_ends[2];
      ASSERT_EQ(::pipe(pipe_ends), 0);
      std::vector<pid_t> children;
      for (int i = 0; i < kCallers; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          const std::string id = get_client_id() + "\n";
          const bool written =
              ::write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
          ::_exit(written ? 0 : 1);
        }
        children.push_back(child);
      }
      ::close(pipe_ends[1]);
      // Threads of this process, released together.
      std::latch start(kCallers);
      std::vector<std::string> ids(kCallers);
      std::vector<std::thread> threads;
      for (int i = 0; i < kCallers; ++i)
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          ids[i] = get_client_id();
        });
      for (auto& thread : threads) thread.join();
      for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
      std::string reported;
      char chunk[256];
      for (ssize_t got; (got = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
        reported.append(chunk, static_cast<std::size_t>(got));
      ::close(pipe_ends[0]);
      for (std::size_t start_at = 0, end;
           (end = reported.find('\n', start_at)) != std::string::npos; start_at = end + 1)
        ids.push_back(reported.substr(start_at, end - start_at));

      ASSERT_EQ(ids.size(), 2u * kCallers);
      const std::string kept = read(client_file());
      EXPECT_TRUE(is_uuid_v4(kept)) << kept;
      for (const auto& id : ids) EXPECT_EQ(id, kept) << "round " << round;
      EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1)
          << "a file besides .client was left";
    }
  }
}

TEST_F(ClientId, UnreadableFileGetsANewIdEachCall) {
  fs::create_directories(client_file());  // a folder cannot be read, nor written over
  const std::string first = get_client_id();
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_NE(get_client_id(), first);
  EXPECT_TRUE(fs::is_directory(client_file()));
}

// ---- the access token

using AccessToken = TempHome;

TEST_F(AccessToken, NoFileMeansSignedOut) {
  EXPECT_FALSE(has_access_token());
  EXPECT_EQ(get_access_token(), std::nullopt);
  EXPECT_FALSE(fs::exists(token_file()));
}

struct TokenFileCase {
  const char* name;
  std::string content;
  std::optional<std::string> token;
  bool signed_in = true;  // what has_access_token answers
};

void PrintTo(const TokenFileCase& c, std::ostream* os) { *os << c.name; }

class ClearTextTokenFile : public TempHome, public ::testing::WithParamInterface<TokenFileCase> {};

TEST_P(ClearTextTokenFile, IsReadAsItsText) {
  write(token_file(), GetParam().content);
  EXPECT_EQ(has_access_token(), GetParam().signed_in);
  EXPECT_EQ(get_access_token(), GetParam().token);
}

const std::string kMagic(platform::kProtectedMagic);

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearTextTokenFile,
    ::testing::Values(
        TokenFileCase{"EarlierVersion", "eyJhbGciOiJIUzI1NiJ9.e30.sig",
                      "eyJhbGciOiJIUzI1NiJ9.e30.sig"},
        TokenFileCase{"NotTrimmed", " token\t", " token\t"},
        // An empty file is no sign-in; a token that no header can carry is unreadable.
        TokenFileCase{"Empty", "", std::nullopt, false},
        TokenFileCase{"LineFeed", " token\r\n", std::nullopt},
        TokenFileCase{"Nul", std::string("to\0ken", 6), std::nullopt},
        TokenFileCase{"NotUtf8", "tok\xff\xfe", std::nullopt},
        // The prefix alone does not make a sealed file: what does not open is clear text.
        TokenFileCase{"MagicButTooShort", kMagic + "short", kMagic + "short"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccessToken, FolderInItsPlaceCountsButDoesNotRead) {
  fs::create_directories(token_file());
  EXPECT_TRUE(has_access_token());
  EXPECT_EQ(get_access_token(), std::nullopt);
}

TEST_F(AccessToken, DanglingLinkCountsButDoesNotRead) {
  fs::create_directories(data_dir());
  fs::create_symlink(root_ / "nowhere", token_file());
  EXPECT_TRUE(has_access_token());
  EXPECT_EQ(get_access_token(), std::nullopt);
}

TEST_F(AccessToken, SealedFileIsAbsentWhenTheKeyringIsOutOfReach) {
  // Well-formed in layout; a 0xFF in the nonce keeps it from passing as clear text.
  std::string sealed = kMagic + std::string(24, '\xff') + std::string(16 + 5, 'x');
  write(token_file(), sealed);
  EXPECT_TRUE(has_access_token());
  EXPECT_EQ(get_access_token(), std::nullopt);
}

TEST_F(AccessToken, SetFailsClearlyAndWritesNothingWithoutSecretService) {
  const std::string token = "secret-token-value-42";
  auto result = set_access_token(token);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("cannot protect the token: ")) << result.error();
  EXPECT_GT(result.error().size(), std::string_view("cannot protect the token: ").size());
  EXPECT_EQ(result.error().find(token), std::string::npos);
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(AccessToken, FailedSetLeavesAnEarlierFileAlone) {
  write(token_file(), "earlier-clear-token");
  EXPECT_FALSE(set_access_token("replacement-token").has_value());
  EXPECT_EQ(read(token_file()), "earlier-clear-token");
  EXPECT_EQ(get_access_token(), "earlier-clear-token");
}

// ---- the UTF-8 rule at its boundaries

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, MatchesTheStandard) {
  EXPECT_EQ(is_valid_utf8(as_bytes(GetParam().bytes)), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8,
                         ::testing::Values(Utf8Case{"Empty", "", true},
                                           Utf8Case{"Nul", std::string(1, '\0'), true},
                                           Utf8Case{"TwoByteMin", "\xc2\x80", true},
                                           Utf8Case{"ThreeByteMin", "\xe0\xa0\x80", true},
                                           Utf8Case{"BeforeSurrogates", "\xed\x9f\xbf", true},
                                           Utf8Case{"AfterSurrogates", "\xee\x80\x80", true},
                                           Utf8Case{"FourByteMin", "\xf0\x90\x80\x80", true},
                                           Utf8Case{"Max", "\xf4\x8f\xbf\xbf", true},
                                           Utf8Case{"OverlongTwo", "\xc1\xbf", false},
                                           Utf8Case{"OverlongFour", "\xf0\x8f\xbf\xbf", false},
                                           Utf8Case{"LastSurrogate", "\xed\xbf\xbf", false},
                                           Utf8Case{"LeadF5", "\xf5\x80\x80\x80", false},
                                           Utf8Case{"BadContinuation", "\xe2\x28\xa1", false},
                                           Utf8Case{"MissingContinuation", "\xf0\x9f\x94", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nuvo::auth_test
