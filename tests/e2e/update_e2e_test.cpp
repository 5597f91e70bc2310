// Self-update through the whole road, in the real window: with an engine running, the page calls
// upgrade_manager against the stand-in's feed and a package signed with the test key; the page
// hears the download's progress, the installer starts from a private temporary folder with
// "--passive", the program ends with exit code 0, and the engine keeps running.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "api_port.hpp"
#include "archives/zip_builder.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"
#include "engine/standin.hpp"
#include "standin/hub.hpp"
#include "standin/standin.hpp"
#include "update_signing.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kFeedPath = "/nuvo/hub/manager/linux/x86_64/0.2.4";
constexpr std::string_view kPackagePath = "/packages/nuvo-manager-e2e";
constexpr std::size_t kFirstPart = 4096;  // sent before the test lets the rest go

std::shared_ptr<const std::string> standin_engine_archive() {
  std::ifstream in(NUVO_STANDIN_ENGINE, std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto bytes = test_archives::build_zip({
      test_archives::zip_entry("nuvo-engine/Engine.exe", program, test_archives::Method::deflate,
                               0100755),
  });
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

class UpdateE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    if (engine_) engine_->kill_tree();
    session_.reset();
  }

  std::unique_ptr<standin::StandIn> server_;
  std::optional<TestHome> records_;
  std::unique_ptr<Rig> rig_;
  std::optional<WebDriverSession> session_;
  std::optional<engine_test::Standin> engine_;
};

TEST_F(UpdateE2e, TheProgramMakesWayForAVerifiedInstallerAndLeavesTheEngineRunning) {
  const auto port = loopback_api_port();
  if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
  auto server = demo_standin_on(*port);
  ASSERT_TRUE(server) << server.error();
  server_ = std::move(*server);
  standin::serve_engine_release(*server_,
                                {"latest", standin_engine_archive(), "engine-e2e", "9.9.9"});

  auto records = TestHome::create(test_name() + "-records");
  ASSERT_TRUE(records) << records.error();
  records_.emplace(std::move(*records));
  const fs::path root = records_->root();
  const fs::path tmp = root / "tmp";
  fs::create_directories(tmp);
  const fs::path installer_record = root / "installer.txt";
  const fs::path exit_record = root / "exit-code.txt";
  const fs::path engine_record = root / "engine-record.json";

  // The installer notes how it was started; the padding makes the package worth pausing in.
  const std::string package =
      "#!/bin/sh\n"
      "{\n"
      "  echo \"args=$*\"\n"
      "  echo \"dir=$(dirname \"$0\")\"\n"
      "  echo \"dirmode=$(stat -c %a \"$(dirname \"$0\")\")\"\n"
      "} > " +
      installer_record.string() + ".part && mv " + installer_record.string() + ".part " +
      installer_record.string() + "\n# " + std::string(64 * 1024, 'x') + "\n";
  test_support::write_all(root / "package", package);
  auto signature = test_support::minisign_sign(root / "package", test_support::test_secret_key());
  ASSERT_TRUE(signature) << signature.error();
  server_->reply(
      "GET", std::string(kPackagePath),
      standin::Reply::text(package, 200, "application/octet-stream").pause_after(kFirstPart));
  server_->reply("GET", std::string(kFeedPath),
                 standin::Reply::json({{"version", "0.2.5"},
                                       {"platforms",
                                        {{"linux-x86_64",
                                          {{"url", server_->base_url() + std::string(kPackagePath)},
                                           {"signature", test_support::base64(*signature)}}}}}}));

  // The driver starts the program through a wrapper that notes its exit code and sends its
  // standard output through a pipe, where nothing unflushed would survive the end.
  const fs::path wrapper = root / "nuvo-manager-wrapper";
  const fs::path stdout_record = root / "stdout.txt";
  test_support::write_all(
      wrapper, "#!/bin/sh\n{ " + test_support::shell_quote(NUVO_BINARY) + " \"$@\"; echo $? > " +
                   exit_record.string() + ".part; } | cat > " + stdout_record.string() + "\nmv " +
                   exit_record.string() + ".part " + exit_record.string() + "\n");
  fs::permissions(wrapper, fs::perms::owner_all);

  auto rig =
      Rig::start(test_name(), standin_rig_options(*server_, false,
                                                  {{"NUVO_STANDIN_RECORD", engine_record.string()},
                                                   {"TMPDIR", tmp.string()}}));
  ASSERT_TRUE(rig) << rig.error();
  rig_ = std::move(*rig);
  write_clear_token(*rig_, "tok-e2e");
  auto session = rig_->new_session({wrapper, {}});
  ASSERT_TRUE(session) << session.error();
  session_.emplace(std::move(*session));
  ASSERT_TRUE(session_->wait_for_element("#root [data-testid='frame']", 30s));
  ASSERT_TRUE(session_->set_timeouts(60000, std::nullopt, std::nullopt));

  // The updater facility's own commands are granted but not offered: the page never calls them.
  for (const std::string name : {"check", "download", "download_and_install", "install"}) {
    const std::string command = "plugin:updater|" + name;
    EXPECT_EQ(invoke_from_page(*session_, command),
              json({{"rejected", "Command " + command + " is not supported by this program"}}));
  }
  EXPECT_TRUE(server_->requests_to(std::string(kFeedPath)).empty());

  // An engine runs before the update.
  EXPECT_EQ(invoke_from_page(*session_, "engine_install", {{"id", "latest"}}).count("answer"), 1u);
  EXPECT_EQ(invoke_from_page(*session_, "run_engine", {{"options", json::object()}}),
            json({{"answer", "Engine started"}}));
  auto engine = engine_test::Standin::read(engine_record, 20s);
  ASSERT_TRUE(engine) << "the engine left no record";
  engine_.emplace(std::move(*engine));

  // The page listens, then asks for the update without waiting for an answer that never comes.
  auto started = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__progress = [];
    window.__NUVO_IPC__.listen("manager:progress", (e) => window.__progress.push(e.payload))
      .then(() => {
        window.__NUVO_IPC__.invoke("upgrade_manager").then(
          (v) => { window.__answer = {answer: v}; }, (e) => { window.__answer = {rejected: String(e)}; });
        done(true);
      }, (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(*started, true);

  // The first part of the package is in: the page has heard of it, and nothing has answered.
  json seen;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    seen =
        session_->execute("return [window.__progress, window.__answer || null];").value_or(json());
    if (seen.is_array() && !seen[0].empty()) break;
  }
  ASSERT_TRUE(seen.is_array() && !seen[0].empty()) << seen.dump();
  EXPECT_EQ(seen[1], nullptr) << seen.dump();
  const json& first = seen[0][0];
  EXPECT_EQ(first["stage"], "download");
  EXPECT_EQ(first["message"], "Downloaded " + std::to_string(kFirstPart) + " from " +
                                  std::to_string(package.size()) + " bytes");
  EXPECT_EQ(first["progress"], std::round(100.0 * kFirstPart / package.size()));
  EXPECT_FALSE(fs::exists(installer_record));

  server_->release_paused();
  ASSERT_TRUE(engine_test::wait_for_file(exit_record, 60s)) << "the program did not end";
  EXPECT_EQ(test_support::read_all(exit_record), "0\n");
  ASSERT_TRUE(engine_test::wait_for_file(installer_record, 20s)) << "the installer never ran";
  const std::string record = test_support::read_all(installer_record);
  EXPECT_NE(record.find("args=--passive\n"), std::string::npos) << record;
  EXPECT_NE(record.find("dir=" + tmp.string() + "/nuvo-update-"), std::string::npos) << record;
  EXPECT_NE(record.find("dirmode=700\n"), std::string::npos) << record;
  // The program ended without its exit hook: the engine it started is still there.
  EXPECT_TRUE(engine_->tree_running());
  EXPECT_NE(test_support::read_all(stdout_record).find("Download finished\n"), std::string::npos);
}

// A verified package that the system will not start (a Debian package here) is reported to the
// page with the system's text, and the program stays, window and all.
TEST_F(UpdateE2e, AnInstallerThatCannotStartIsReportedAndTheProgramStays) {
  const auto port = loopback_api_port();
  if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
  auto server = demo_standin_on(*port);
  ASSERT_TRUE(server) << server.error();
  server_ = std::move(*server);

  auto records = TestHome::create(test_name() + "-records");
  ASSERT_TRUE(records) << records.error();
  records_.emplace(std::move(*records));
  const fs::path tmp = records_->root() / "tmp";
  fs::create_directories(tmp);
  const std::string package =
      "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
  test_support::write_all(records_->root() / "package", package);
  auto signature =
      test_support::minisign_sign(records_->root() / "package", test_support::test_secret_key());
  ASSERT_TRUE(signature) << signature.error();
  server_->reply("GET", std::string(kPackagePath),
                 standin::Reply::text(package, 200, "application/octet-stream"));
  server_->reply("GET", std::string(kFeedPath),
                 standin::Reply::json({{"version", "0.2.5"},
                                       {"platforms",
                                        {{"linux-x86_64",
                                          {{"url", server_->base_url() + std::string(kPackagePath)},
                                           {"signature", test_support::base64(*signature)}}}}}}));

  auto rig =
      Rig::start(test_name(), standin_rig_options(*server_, false, {{"TMPDIR", tmp.string()}}));
  ASSERT_TRUE(rig) << rig.error();
  rig_ = std::move(*rig);
  auto session = open_main_page(*rig_);
  ASSERT_TRUE(session) << session.error();
  session_.emplace(std::move(*session));
  ASSERT_TRUE(session_->set_timeouts(60000, std::nullopt, std::nullopt));

  EXPECT_EQ(invoke_from_page(*session_, "upgrade_manager"),
            json({{"rejected", "Exec format error (os error 8)"}}));
  EXPECT_EQ(server_->requests_to(std::string(kPackagePath)).size(), 1u);
  EXPECT_TRUE(fs::is_empty(tmp)) << "the package stayed behind";
  // Still here: the window, and a page that is answered.
  EXPECT_TRUE(rig_->x().wait_for_window_titled("Nuvo Manager", 10s));
  EXPECT_EQ(invoke_from_page(*session_, "engine_is_installed"), json({{"answer", false}}));
}

}  // namespace
}  // namespace nuvo::e2e
