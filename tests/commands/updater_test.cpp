// Self-update against the stand-in of the maker's servers: the feed's answers and the endpoint
// loop, the package download with its progress, the signature check (packages signed with
// Debian's minisign program), and the installer started from a private temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "build_settings.hpp"
#include "commands/api/progress.hpp"
#include "commands/updater/manifest.hpp"
#include "commands/updater/minisign.hpp"
#include "commands/updater/updater.hpp"
#include "commands_fixture.hpp"
#include "platform/system_info.hpp"
#include "standin/loopback.hpp"
#include "update_signing.hpp"

namespace nuvo::commands_test {
namespace {

using nlohmann::json;
using standin::Reply;
using namespace std::chrono_literals;

// A result as a test failure shows it.
std::string shown(const CommandResult& result) {
  // The "value " or "error " prefix keeps a null value and an error text apart in failure output.
  return result ? "value " + result->dump() : "error " + result.error();
}

// The feed path the endpoint template fills to for linux on x86_64 at current version 0.2.4.
constexpr std::string_view kFeedPath = "/nuvo/hub/manager/linux/x86_64/0.2.4";
// Where release() points the package for 0.2.5.
constexpr std::string_view kPackagePath = "/packages/nuvo-manager-0.2.5";

// ---- Pieces without a server

TEST(UpdaterTarget, EachTargetFillsTheFeedPathWithItsOwnNames) {
  struct Case {
    platform::TargetIdentity target;
    std::string_view os, arch, key, path;
  };
  // Windows is built explicitly; platform::kTarget is the build's own target, which these tests
  // expect to be linux on x86_64.
  const Case cases[] = {
      {platform::target_identity(platform::TargetOs::windows, platform::TargetArch::x86_64),
       "windows", "x86_64", "windows-x86_64", "/nuvo/hub/manager/windows/x86_64/0.2.4"},
      {platform::kTarget, "linux", "x86_64", "linux-x86_64", kFeedPath},
  };
  // For each target: its os and arch names, the "os-arch" key the manifest's platforms use, and
  // the filled feed path.
  for (const auto& c : cases) {
    EXPECT_EQ(c.target.os, c.os);
    EXPECT_EQ(c.target.arch, c.arch);
    EXPECT_EQ(platform::platform_key(c.target), c.key);
    EXPECT_EQ(updater::feed_path(c.target, "0.2.4"), c.path);
  }
  // The built-in endpoint is the API host's, with the placeholders still in it.
  const auto settings = app_config().facility_settings.at("updater");
  // The built-in list holds exactly one endpoint: the API base plus the template, with the
  // placeholders still unfilled.
  EXPECT_EQ(settings.at("endpoints"),
            json::array({std::string(settings::api_base) +
                         "/nuvo/hub/manager/{{target}}/{{arch}}/{{current_version}}"}));
  // Placeholders are filled both literally and percent-encoded (%7B%7B...%7D%7D), in the path and
  // in the query alike.
  EXPECT_EQ(
      updater::fill_endpoint("https://h/%7B%7Btarget%7D%7D/{{arch}}/%7B%7Bcurrent_version%7D%7D"
                             "?os={{target}}&arch=%7B%7Barch%7D%7D",
                             platform::kTarget, "0.2.4"),
      "https://h/linux/x86_64/0.2.4?os=linux&arch=x86_64");
}

TEST(UpdaterSettings, BuildingRefusesMissingAndInsecureEndpoints) {
  // value() throws if the version text fails to parse, which stops the test.
  const SemVer current = built_in_version("0.2.4").value();
  // A missing or empty list is refused; any endpoint that does not begin with https is refused
  // even among good ones, as is one with no scheme at all; the scheme is matched without regard to
  // case.
  const std::pair<json, std::optional<std::string_view>> cases[] = {
      {json::object(), updater::kNoEndpoints},
      {{{"endpoints", json::array()}}, updater::kNoEndpoints},
      {{{"endpoints", {"http://localhost/feed"}}}, updater::kInsecureEndpoint},
      {{{"endpoints", {"https://a/feed", "ftp://b/feed"}}}, updater::kInsecureEndpoint},
      {{{"endpoints", {"localhost/feed"}}}, updater::kInsecureEndpoint},
      {{{"endpoints", {"HTTPS://a/{{target}}"}}}, std::nullopt},
  };
  for (const auto& [settings, error] : cases) {
    auto built = updater::build_updater(settings, current);
    if (error) {
      ASSERT_FALSE(built) << settings.dump();
      EXPECT_EQ(built.error(), *error) << settings.dump();
    } else {
      EXPECT_TRUE(built) << settings.dump() << ": " << built.error();
    }
  }
}

TEST(UpdaterBase64, StrictStandardBase64WithItsTexts) {
  // Strict standard Base64: padding must be present and complete and nothing may follow it; the
  // URL-safe symbols and newlines are refused. A symbol error names the byte value and its offset;
  // "Invalid last symbol" means the final symbol before the padding leaves bits set that must be
  // zero, as R does in "QR==".
  const std::pair<std::string_view, std::expected<std::string, std::string>> cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {"QQ=", std::unexpected("Invalid padding")},
      {"QQ", std::unexpected("Invalid padding")},
      {"QUI==", std::unexpected("Invalid padding")},
      {"Q===", std::unexpected("Invalid padding")},
      {"QQ==QQ==", std::unexpected("Invalid padding")},
      {"QUJDR", std::unexpected("Invalid input length")},
      {"QU$D", std::unexpected("Invalid symbol 36, offset 2.")},
      {"QUJD\n", std::unexpected("Invalid symbol 10, offset 4.")},
      {"QR==", std::unexpected("Invalid last symbol 82, offset 1.")},
      {"QUJ=", std::unexpected("Invalid last symbol 74, offset 2.")},
      {"QUJD-_==", std::unexpected("Invalid symbol 45, offset 4.")},
  };
  for (const auto& [text, expected] : cases) {
    auto decoded = updater::decode_base64(text);
    if (expected) {
      ASSERT_TRUE(decoded) << text << ": " << decoded.error();
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *expected) << text;
    } else {
      ASSERT_FALSE(decoded) << text;
      EXPECT_EQ(decoded.error(), expected.error()) << text;
    }
  }
}

TEST(UpdaterManifest, PubDateMustBeRfc3339) {
  // rfc3339_error gives no text for valid input. It accepts a lowercase t or a space as separator,
  // nine fractional digits, second 60 and a -00:00 offset. It rejects dates that do not exist
  // (2025 is not a leap year), hour 24 and offset hour 24, and it names what went wrong: missing
  // offset, bad characters or trailing text.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"2026-12-01T10:00:00Z", std::nullopt},
      {"2026-12-01t10:00:00.123456789+01:30", std::nullopt},
      {"2024-02-29 23:59:60-00:00", std::nullopt},
      {"2026-12-01", "premature end of input"},
      {"2026-12-01T10:00:00", "premature end of input"},
      {"2026-12-01T10:00:00.Z", "input contains invalid characters"},
      {"01/12/2026 10:00", "input contains invalid characters"},
      {"2026-12-01T10:00:00Zjunk", "trailing input"},
      {"2025-02-29T10:00:00Z", "input is out of range"},
      {"2026-13-01T10:00:00Z", "input is out of range"},
      {"2026-12-01T24:00:00Z", "input is out of range"},
      {"2026-12-01T10:00:00+24:00", "input is out of range"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(updater::rfc3339_error(text),
              error ? std::optional<std::string>(*error) : std::nullopt)
        << text;
}

// ---- Against the stand-in

class UpdaterTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    // Kept only if set, so TearDown can tell restoring from unsetting.
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir_ = tmp;
    // Install folders are made under TMPDIR, so pointing it at an empty folder of the test home
    // lets install_folders() see exactly what an upgrade left.
    tmp_ = home_->root() / "tmp";
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // TMPDIR is put back before the base fixture's TearDown.
  void TearDown() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    CommandsTest::TearDown();
  }

  // By default there is one endpoint, the feed template on the test server; the public key is the
  // built-in update key.
  json settings(std::vector<std::string> endpoints = {}) const {
    if (endpoints.empty())
      endpoints = {server().base_url() +
                   "/nuvo/hub/manager/{{target}}/{{arch}}/{{current_version}}"};
    // The installMode under "windows" is still what the linux installer receives: the install test
    // expects the argument --passive.
    return {{"endpoints", endpoints},
            {"pubkey", std::string(settings::update_pubkey)},
            {"windows", {{"installMode", "passive"}}}};
  }

  CommandResult upgrade(const json& with) { return updater::upgrade_manager(app(), with); }
  CommandResult upgrade() { return upgrade(settings()); }

  // Scripts a JSON answer at kFeedPath, the path the default endpoint fills to.
  static void feed(const json& manifest) { answer_json(std::string(kFeedPath), manifest); }

  // A newer release whose package lies on the stand-in.
  json release(const std::string& signature, std::string version = "0.2.5") const {
    // The version is newer than the current 0.2.4, so the feed offers an update; the package entry
    // sits under this build's key, linux-x86_64.
    return {
        {"version", version},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server().base_url() + std::string(kPackagePath)}, {"signature", signature}}}}}};
  }

  // The signature setting of `package` (signed with `key`, the test key by default).
  std::string sign(std::string_view package, bool legacy = false,
                   std::optional<fs::path> key = std::nullopt) {
    // The package goes through a file because the signing helper works on files; the result is
    // Base64 of the whole signature file, the form the feed's signature setting carries.
    const fs::path file = home_->root() / "package-to-sign";
    test_support::write_all(file, package);
    auto signature =
        test_support::minisign_sign(file, key.value_or(test_support::test_secret_key()), legacy);
    EXPECT_TRUE(signature) << (signature ? "" : signature.error());
    // On a signing failure the EXPECT has already failed the test, and the empty text keeps the
    // case running.
    return test_support::base64(signature.value_or(""));
  }

  // An installer that notes how it was started, then ends.
  std::string installer_script() const {
    // out is read before the braces: inside them the shell's stdout is the record file. Field 6 of
    // /proc/$$/stat is the session id. Writing to .part and then renaming it means wait_for_record
    // never reads a half-written record.
    return "#!/bin/sh\n"
           "out=$(readlink /proc/$$/fd/1)\n"
           "{\n"
           "  echo \"args=$*\"\n"
           "  echo \"dir=$(dirname \"$0\")\"\n"
           "  echo \"dirmode=$(stat -c %a \"$(dirname \"$0\")\")\"\n"
           "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
           "  echo \"stdout=$out\"\n"
           "  echo \"session=$(cut -d' ' -f6 /proc/$$/stat) pid=$$\"\n"
           "} > " +
           (record_path().string() + ".part") + " && mv " + (record_path().string() + ".part") +
           " " + record_path().string() + "\n";
  }
  fs::path record_path() const { return home_->root() / "installer-record.txt"; }

  // The installer's record, once it has written one.
  std::optional<std::string> wait_for_record() const {
    // Polls every 10 ms for up to 20 s, because the installer runs detached and may finish after
    // upgrade has returned.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      if (fs::exists(record_path())) return test_support::read_all(record_path());
    }
    return std::nullopt;
  }

  // The temporary folders an install has made.
  std::vector<fs::path> install_folders() const {
    std::vector<fs::path> found;
    // Lists everything directly under the private TMPDIR, so an empty list means nothing was left
    // behind.
    for (const auto& entry : fs::directory_iterator(tmp_)) found.push_back(entry.path());
    return found;
  }

  std::vector<json> progress_events() const {
    std::vector<json> found;
    // Only the manager's progress events are kept, in the order they were raised.
    for (const auto& [name, payload] : app_->events)
      if (name == "manager:progress") found.push_back(payload);
    return found;
  }

  std::optional<std::string> saved_tmpdir_;
  fs::path tmp_;
};

TEST_F(UpdaterTest, TheFeedsAnswersDecideWhetherThereIsAnUpdate) {
  const std::string url = server().base_url() + std::string(kPackagePath);
  const std::string platform_text =
      "the platform `linux-x86_64` was not found on the response `platforms` object";
  const json other_platform = {{"windows-x86_64", {{"url", url}, {"signature", "c2ln"}}}};
  struct Case {
    std::string name;
    Reply reply;
    CommandResult expected;
  };
  // A 204 means no update (null), while a 404 on its own answers kNoValidRelease. An equal
  // version, a "v" prefix of it, an earlier prerelease or an older version also give null. A newer
  // one is 0.2.5-beta.1, or 0.2.4+build.7 since build metadata is compared last; "name" serves
  // when "version" is missing. For a newer release, platforms win over the top-level url and
  // signature, so a missing key fails. When the release is not newer, the missing key never
  // matters.
  const Case cases[] = {
      {"204", Reply::text("", 204), json(nullptr)},
      {"lone 404", Reply::json({{"version", "9.9.9"}}, 404),
       std::unexpected(std::string(updater::kNoValidRelease))},
      {"same version", Reply::json({{"version", "0.2.4"}, {"url", url}, {"signature", "c2ln"}}),
       json(nullptr)},
      {"same with v", Reply::json({{"version", "v0.2.4"}, {"url", url}, {"signature", "c2ln"}}),
       json(nullptr)},
      {"release candidate of the same",
       Reply::json({{"version", "0.2.4-rc.1"}, {"url", url}, {"signature", "c2ln"}}),
       json(nullptr)},
      {"older", Reply::json({{"version", "0.2.3"}, {"platforms", other_platform}}), json(nullptr)},
      // A newer release for other platforms only: the platform text shows that it was newer.
      {"beta of the next",
       Reply::json({{"version", "0.2.5-beta.1"}, {"platforms", other_platform}}),
       std::unexpected(platform_text)},
      {"build metadata compared last",
       Reply::json({{"version", "0.2.4+build.7"}, {"platforms", other_platform}}),
       std::unexpected(platform_text)},
      {"name for version", Reply::json({{"name", "0.3.0"}, {"platforms", other_platform}}),
       std::unexpected(platform_text)},
      {"platforms win over the top level",
       Reply::json({{"version", "0.2.5"},
                    {"platforms", other_platform},
                    {"url", url},
                    {"signature", "c2ln"}}),
       std::unexpected(platform_text)},
      {"not newer, platforms without the key",
       Reply::json({{"version", "0.2.4"},
                    {"platforms", other_platform},
                    {"url", url},
                    {"signature", "c2ln"}}),
       json(nullptr)},
      {"no url", Reply::json({{"version", "0.2.5"}}),
       std::unexpected(std::string(updater::kUrlNotSet))},
      {"url without signature", Reply::json({{"version", "0.2.5"}, {"url", url}}),
       std::unexpected(std::string(updater::kSignatureNotSet))},
      {"bad pub_date",
       Reply::json(
           {{"version", "0.2.5"}, {"pub_date", "yesterday"}, {"url", url}, {"signature", "c2ln"}}),
       std::unexpected("invalid value for `pub_date`: input contains invalid characters")},
      {"no version", Reply::json({{"url", url}, {"signature", "c2ln"}}),
       std::unexpected("missing field `version`")},
      {"version of the wrong type",
       Reply::json({{"version", 5}, {"url", url}, {"signature", "c2ln"}}),
       std::unexpected("invalid type for `version`: integer `5`, expected a string")},
      {"version that does not parse",
       Reply::json({{"version", "1.2"}, {"url", url}, {"signature", "c2ln"}}),
       std::unexpected("invalid value for `version`: \"1.2\" is not a semantic version")},
      {"entry without signature",
       Reply::json({{"version", "0.2.5"}, {"platforms", {{"linux-x86_64", {{"url", url}}}}}}),
       std::unexpected("missing field `signature` in `platforms.linux-x86_64`")},
      {"url that is not one",
       Reply::json({{"version", "0.2.5"}, {"url", "not a url"}, {"signature", "c2ln"}}),
       std::unexpected("invalid value for `url`: Bad scheme")},
      {"not JSON", Reply::text("<html>busy</html>"),
       std::unexpected("error decoding response body: " + reader_message("<html>busy</html>"))},
  };
  for (const auto& c : cases) {
    // Each case scripts a new feed reply before calling upgrade.
    server().reply("GET", std::string(kFeedPath), c.reply);
    EXPECT_EQ(upgrade(), c.expected) << c.name;
  }
  // None of these downloads anything, installs anything or ends the program.
  EXPECT_TRUE(server().requests_to(std::string(kPackagePath)).empty());
  EXPECT_TRUE(app().exit_codes.empty());
  EXPECT_TRUE(install_folders().empty());
}

TEST_F(UpdaterTest, TheFeedRequestCarriesNoTokenAndNoDeviceHeaders) {
  sign_in();
  // A token and a device id are set so that any leak of them into the feed request would show.
  set_client_id("6f1c2e9a-0000-4000-8000-000000000001");
  // The endpoint's placeholders are percent-encoded; they still fill to kFeedPath.
  const std::string encoded = server().base_url() +
                              "/nuvo/hub/manager/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                              "%7B%7Bcurrent_version%7D%7D";
  answer(std::string(kFeedPath), "", 204);
  // The feed answers 204, so the check ends with no update.
  EXPECT_EQ(upgrade(settings({encoded})), json(nullptr));
  const auto seen = server().requests_to(std::string(kFeedPath));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header_values("accept"), std::vector<std::string>{"application/json"});
  // The user agent names the current version.
  EXPECT_EQ(seen[0].header("user-agent"), "nuvo-manager-updater/0.2.4");
  for (const auto& name : seen[0].header_names()) {
    // rfind(prefix, 0) == 0 tests for a prefix; EXPECT_NE(..., true) requires that no header
    // starts with x- or X- and none is authorization.
    EXPECT_NE(name.rfind("x-", 0) == 0 || name.rfind("X-", 0) == 0, true) << name;
    EXPECT_NE(name == "authorization" || name == "Authorization", true) << name;
  }
}

TEST_F(UpdaterTest, EndpointsAreTriedInOrder) {
  // A closed port, so sending fails.
  const std::string dead =
      "https://127.0.0.1:" + std::to_string(closed_port()) + "/feed/{{target}}";
  // This one answers 404.
  const std::string missing = server().base_url() + "/missing/{{target}}";
  const std::string bad = server().base_url() + "/bad/{{target}}";
  const std::string good =
      server().base_url() + "/nuvo/hub/manager/{{target}}/{{arch}}/{{current_version}}";
  answer_json("/missing/linux", {{"version", "9.9.9"}}, 404);
  answer_json("/bad/linux", {{"version", "9.9.9"}});  // no url: does not read
  feed({{"version", "0.2.4"}, {"url", "https://x/p"}, {"signature", "c2ln"}});

  struct Case {
    std::string name;
    std::vector<std::string> endpoints;
    std::function<bool(const CommandResult&)> expected;
  };
  // Each case's result is checked by a predicate, since a send error's text includes the port and
  // is matched only by its start.
  const auto is_null = [](const CommandResult& r) { return r && r->is_null(); };
  const auto send_error = [](const CommandResult& r) {
    return !r && r.error().starts_with("error sending request for url (https://127.0.0.1:");
  };
  const auto url_not_set = [](const CommandResult& r) {
    return !r && r.error() == updater::kUrlNotSet;
  };
  // The rules: a failed send or an unreadable manifest gives way to a later good answer, but each
  // is kept over a later 404; the first good answer ends the loop, so no later endpoint is asked.
  const Case cases[] = {
      {"a send failure, then an answer", {dead, good}, is_null},
      {"a send failure, then a 404 keeps the send failure", {dead, missing}, send_error},
      {"a manifest that does not read, then a good one", {bad, good}, is_null},
      {"a manifest that does not read, then a 404", {bad, missing}, url_not_set},
      {"a good one first: the rest are not asked", {good, dead, bad}, is_null},
  };
  for (const auto& c : cases) {
    // Cleared for every case, so the check after the loop sees only the last case's requests.
    server().clear_requests();
    const auto result = upgrade(settings(c.endpoints));
    EXPECT_TRUE(c.expected(result)) << c.name << ": " << (result ? result->dump() : result.error());
  }
  EXPECT_TRUE(server().requests_to("/bad/linux").empty());  // from the last case

  // A filled endpoint that does not parse ends the check with the URL parser's text.
  EXPECT_EQ(
      upgrade(settings({"https://localhost:99999/{{target}}", good})),
      CommandResult(std::unexpected("Port number was not a decimal number between 0 and 65535")));
}

TEST_F(UpdaterTest, AVerifiedPackageIsStartedDetachedFromAPrivateFolderAndTheProgramEnds) {
  // The script is padded with a 200000-character shell comment, making the download large while
  // the script still runs.
  std::string package = installer_script();
  package += "# " + std::string(200000, 'x') + "\n";
  server().reply("GET", std::string(kPackagePath),
                 Reply::text(package, 200, "application/octet-stream"));
  feed(release(sign(package)));

  // Captured to check that "Download finished" is printed once and nothing else.
  testing::internal::CaptureStdout();
  const auto result = upgrade();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, json(nullptr));  // only because this handle returns from the exit
  // The program asked to end once, with code 0.
  EXPECT_EQ(app().exit_codes, std::vector<int>{0});
  EXPECT_EQ(out, "Download finished\n");

  const auto packages = server().requests_to(std::string(kPackagePath));
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].header_values("accept"),
            std::vector<std::string>{"application/octet-stream"});
  // header() answers an optional; empty means the package request carries no token.
  EXPECT_FALSE(packages[0].header("authorization"));

  const auto events = progress_events();
  // How many chunks there are is the connection's business; each one is reported.
  ASSERT_FALSE(events.empty());
  // The byte count of the previous event; each event must report more.
  std::uint64_t last = 0;
  for (const auto& event : events) {
    EXPECT_EQ(event["stage"], "download");
    EXPECT_TRUE(event["progress"].is_number_float()) << event.dump();
    const std::string message = event["message"];
    const std::string suffix = " from " + std::to_string(package.size()) + " bytes";
    ASSERT_TRUE(message.starts_with("Downloaded ") && message.ends_with(suffix)) << message;
    // substr(11) skips "Downloaded " (11 characters), and stoull stops at the space before "
    // from".
    const std::uint64_t received = std::stoull(message.substr(11));
    EXPECT_GT(received, last);
    // Progress is the received bytes as a percentage of the announced total, computed as
    // api::percentage computes it.
    EXPECT_EQ(event["progress"], api::percentage(received, package.size()));
    last = received;
  }
  // The last event covers every byte, so it reports 100.
  EXPECT_EQ(events.back()["progress"], 100.0);

  const auto record = wait_for_record();
  ASSERT_TRUE(record) << "the installer never ran";
  const auto folders = install_folders();
  ASSERT_EQ(folders.size(), 1u);
  // One folder per install, named with the nuvo-update- prefix.
  EXPECT_TRUE(folders[0].filename().string().starts_with("nuvo-update-")) << folders[0];
  EXPECT_NE(record->find("args=--passive\n"), std::string::npos) << *record;
  EXPECT_NE(record->find("dir=" + folders[0].string() + "\n"), std::string::npos) << *record;
  // The folder is readable only by its owner (mode 700), and the installer's stdin and stdout are
  // /dev/null.
  EXPECT_NE(record->find("dirmode=700\n"), std::string::npos) << *record;
  EXPECT_NE(record->find("stdin=/dev/null\n"), std::string::npos) << *record;
  EXPECT_NE(record->find("stdout=/dev/null\n"), std::string::npos) << *record;
  // Its own session: the session id is its own process id.
  const auto session = record->find("session=");
  ASSERT_NE(session, std::string::npos);
  // Takes the text after "session=" (8 characters) up to the line's end, such as "1234 pid=1234".
  const std::string ids = record->substr(session + 8, record->find('\n', session) - session - 8);
  // The session id must equal the process id, which holds only for a process that leads its own
  // session.
  EXPECT_EQ(ids.substr(0, ids.find(' ')), ids.substr(ids.find("pid=") + 4)) << ids;
  struct stat info{};
  ASSERT_EQ(::stat((folders[0] / "nuvo-manager-installer").c_str(), &info), 0);
  // The written installer is executable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UpdaterTest, APackageWithoutContentLengthReportsNoTotal) {
  const std::string package = installer_script() + "# " + std::string(50000, 'y') + "\n";
  // Chunked in 8192-byte pieces, so no Content-Length is sent and the total is unknown.
  server().reply("GET", std::string(kPackagePath),
                 Reply::text(package, 200, "application/octet-stream").chunked(8192));
  feed(release(sign(package)));
  EXPECT_EQ(upgrade(), json(nullptr));
  EXPECT_EQ(app().exit_codes, std::vector<int>{0});
  const auto events = progress_events();
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) {
    // With no total, progress stays at 0 and every message says "from 0 bytes".
    EXPECT_EQ(event["progress"], 0.0) << event.dump();
    EXPECT_TRUE(event["progress"].is_number_float());
    EXPECT_TRUE(event["message"].get<std::string>().ends_with(" from 0 bytes")) << event.dump();
  }
  // The last message still counts every byte received.
  EXPECT_EQ(events.back()["message"],
            "Downloaded " + std::to_string(package.size()) + " from 0 bytes");
  EXPECT_TRUE(wait_for_record());
}

TEST_F(UpdaterTest, APackageThatDoesNotVerifyIsNeitherWrittenNorStarted) {
  const std::string package = installer_script();
  server().reply("GET", std::string(kPackagePath),
                 Reply::text(package, 200, "application/octet-stream"));
  // A second key pair, for a signature the built-in public key must refuse.
  auto other_key = test_support::minisign_new_key(home_->root() / "other-key");
  ASSERT_TRUE(other_key) << other_key.error();

  const std::string good = sign(package);
  // Turns a signature setting back into the minisign file text; the setting is known to decode
  // here.
  const auto signature_file = [&](std::string_view setting) {
    auto bytes = updater::decode_base64(setting);
    return std::string(bytes->begin(), bytes->end());
  };
  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  };
  const auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  };
  auto lines = lines_of(signature_file(good));
  // A minisign signature file has four lines: an untrusted comment, the signature, the trusted
  // comment and the global signature.
  ASSERT_EQ(lines.size(), 4u);
  // The trusted comment, changed by one character.
  auto comment_changed = lines;
  // Flipping the low bit of the trusted comment's last character breaks the global signature while
  // every line still parses.
  comment_changed[2].back() ^= 1;
  // The signature line with an algorithm minisign does not have.
  auto unknown_algorithm = lines;
  {
    // The first two bytes of the decoded signature line name the algorithm; making the second one
    // 'X' gives an algorithm minisign does not have.
    auto raw = updater::decode_base64(lines[1]);
    std::string bytes(raw->begin(), raw->end());
    bytes[1] = 'X';
    unknown_algorithm[1] = test_support::base64(bytes);
  }

  struct Case {
    std::string name;
    std::string signature;
    std::string pubkey;       // the built-in key when empty
    std::string served = {};  // the package as served, when not the signed one
    std::string expected;
  };
  std::string flipped = package;
  // XOR with 0x20 changes one byte in the middle of the package, so the served bytes differ from
  // the signed ones by exactly one.
  flipped[flipped.size() / 2] ^= 0x20;
  // Each fault has its own text: another key, a changed package or trusted comment, an unknown
  // algorithm, Base64 errors in either setting (the decoder's own text), input that is not
  // minisign, and a signature that is not text. An empty pubkey keeps the built-in key, and an
  // empty served body serves the signed package.
  const Case cases[] = {
      {"another key",
       sign(package, false, *other_key),
       {},
       {},
       std::string(updater::kDifferentKey)},
      {"a flipped byte in the package",
       good,
       {},
       flipped,
       std::string(updater::kVerificationFailed)},
      {"a flipped byte in the trusted comment",
       test_support::base64(join(comment_changed)),
       {},
       {},
       std::string(updater::kVerificationFailed)},
      {"an unknown algorithm",
       test_support::base64(join(unknown_algorithm)),
       {},
       {},
       std::string(updater::kUnexpectedAlgorithm)},
      {"a signature that is not Base64",
       good.substr(0, good.size() - 1),
       {},
       {},
       "Invalid padding"},
      {"a public key that is not Base64",
       good,
       "dW50cnVzdGVk@",
       {},
       "Invalid symbol 64, offset 12."},
      {"a signature that is not minisign",
       test_support::base64("untrusted comment: x\nAAAA\n"),
       {},
       {},
       std::string(updater::kInvalidMinisign)},
      {"a public key that is not minisign",
       good,
       test_support::base64("just text\n"),
       {},
       std::string(updater::kInvalidMinisign)},
      {"a signature that is not text",
       test_support::base64("\xff\xfe signature"),
       {},
       {},
       updater::signature_not_text(test_support::base64("\xff\xfe signature"))},
  };
  for (const auto& c : cases) {
    // The package is rescripted for every case, because one case serves a changed copy.
    server().reply(
        "GET", std::string(kPackagePath),
        Reply::text(c.served.empty() ? package : c.served, 200, "application/octet-stream"));
    feed(release(c.signature));
    json with = settings();
    if (!c.pubkey.empty()) with["pubkey"] = c.pubkey;
    testing::internal::CaptureStdout();
    const auto result = upgrade(with);
    const std::string out = testing::internal::GetCapturedStdout();
    // Compared through shown() so that an unexpected success is printed as a value.
    EXPECT_EQ(shown(result), "error " + c.expected) << c.name;
    // The download ended before the check failed.
    EXPECT_EQ(out, "Download finished\n") << c.name;
  }
  // No failed check exits, leaves a folder, or runs the installer.
  EXPECT_TRUE(app().exit_codes.empty());
  EXPECT_TRUE(install_folders().empty());
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(UpdaterTest, ALegacySignatureVerifiesToo) {
  const std::string package = installer_script();
  server().reply("GET", std::string(kPackagePath),
                 Reply::text(package, 200, "application/octet-stream"));
  // true asks for the legacy signature form, which must install just as the default one does.
  feed(release(sign(package, true)));
  EXPECT_EQ(upgrade(), json(nullptr));
  EXPECT_EQ(app().exit_codes, std::vector<int>{0});
  EXPECT_TRUE(wait_for_record());
}

TEST_F(UpdaterTest, DownloadAndInstallFailuresAnswerTheirTexts) {
  const std::string package = installer_script();
  feed(release(sign(package)));

  // Any status outside 2xx; a 2xx other than 200 is a package like any other.
  server().reply("GET", std::string(kPackagePath), Reply::text("gone", 404, "text/plain"));
  // The status text is wrapped in backticks inside the error.
  EXPECT_EQ(upgrade(),
            CommandResult(std::unexpected("`Download request failed with status: 404 Not Found`")));
  // A refused status ends things before any progress is reported.
  EXPECT_TRUE(progress_events().empty());

  // The package cannot be written: the operating system's text, and the program goes on.
  server().reply("GET", std::string(kPackagePath),
                 Reply::text(package, 203, "application/octet-stream"));
  ::setenv("TMPDIR", (tmp_ / "missing").c_str(), 1);
  // TMPDIR now names a folder that does not exist, so writing the package fails with the system's
  // text.
  EXPECT_EQ(upgrade(), CommandResult(std::unexpected("No such file or directory (os error 2)")));
  EXPECT_TRUE(app().exit_codes.empty());

  // A verified package that cannot be started: the operating system's text, the program goes
  // on, and the written package does not stay behind.
  ::setenv("TMPDIR", tmp_.c_str(), 1);
  // Both are signed correctly, so they fail only when started: one is not an executable format,
  // and the other names an interpreter that does not exist.
  const struct {
    std::string package;
    std::string error;
  } unstartable[] = {
      {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n",
       "Exec format error (os error 8)"},
      {"#!/nonexistent/interpreter\n", "No such file or directory (os error 2)"},
  };
  for (const auto& [bytes, error] : unstartable) {
    // Marks failures from each iteration with its expected error.
    SCOPED_TRACE(error);
    server().reply("GET", std::string(kPackagePath),
                   Reply::text(bytes, 200, "application/octet-stream"));
    feed(release(sign(bytes)));
    EXPECT_EQ(upgrade(), CommandResult(std::unexpected(error)));
    EXPECT_TRUE(app().exit_codes.empty());
    // The written package and its folder are removed after a failed start.
    EXPECT_TRUE(install_folders().empty());
  }
}

// The package is code that will run: from https only, redirects included, and never more of it
// than the bound, announced or not.
TEST_F(UpdaterTest, ThePackageComesOverHttpsOnlyAndWithinItsBound) {
  const std::string package = installer_script();
  server().reply("GET", std::string(kPackagePath),
                 Reply::text(package, 200, "application/octet-stream"));
  const std::string https = server().base_url() + std::string(kPackagePath);
  // Serves the same package over plain http on its own port; a port of 0 means it did not start.
  const standin::PlainHttpServer plain(package);
  ASSERT_NE(plain.port(), 0);
  // An https address that redirects to the plain http one.
  server().reply("GET", "/moved", Reply::redirect(plain.url(kPackagePath)));
  const struct {
    std::string url;
    std::string error_start;
  } cases[] = {
      {"file://" + record_path().string(), std::string(updater::kPackageUrlNotHttps)},
      {plain.url(kPackagePath), std::string(updater::kPackageUrlNotHttps)},
      {server().base_url() + "/moved", "error sending request for url ("},
  };
  // file and http addresses are refused before any request; the redirect fails while sending. In
  // no case does either server see a package request, an install folder appear or the program end.
  for (const auto& c : cases) {
    json manifest = release(sign(package));
    manifest["platforms"]["linux-x86_64"]["url"] = c.url;
    feed(manifest);
    server().clear_requests();
    auto answer = upgrade();
    ASSERT_FALSE(answer) << c.url;
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << answer.error();
    EXPECT_TRUE(server().requests_to(kPackagePath).empty()) << c.url;
    EXPECT_EQ(plain.requests(), 0u) << c.url;
    EXPECT_TRUE(install_folders().empty()) << c.url;
    EXPECT_TRUE(app().exit_codes.empty()) << c.url;
  }

  // download is called directly, so the size bound can be tested without the feed or signature
  // checks.
  auto updater = updater::build_updater(settings(), app().package().version);
  ASSERT_TRUE(updater) << updater.error();
  const updater::Release at{app().package().version, https, ""};
  // One byte less than the package, so both the announced and the streamed forms exceed it.
  const std::size_t bound = package.size() - 1;
  for (const Reply& reply : {Reply::text(package, 200, "application/octet-stream"),
                             Reply::text(package, 200, "application/octet-stream").chunked(64)}) {
    server().reply("GET", std::string(kPackagePath), reply);
    // Fails once the bytes exceed the bound, whether the total was announced or only counted while
    // streaming.
    auto taken = updater::download(*updater, at, {}, bound);
    ASSERT_FALSE(taken);
    // Announced: the whole length; streamed: as far as it had come.
    EXPECT_TRUE(taken.error().starts_with("Update package too large: ")) << taken.error();
    EXPECT_TRUE(taken.error().ends_with(" bytes, at most " + std::to_string(bound) +
                                        " bytes are accepted"))
        << taken.error();
  }
  // The size text's form, e.g. 10 bytes against a bound of 9.
  EXPECT_EQ(updater::package_too_large_text(10, 9),
            "Update package too large: 10 bytes, at most 9 bytes are accepted");
}

}  // namespace
}  // namespace nuvo::commands_test
