// The update road of an installed program, in the real window with a private home: the package of
// this version installed as the updater's installer is started (--passive), the installed program
// driven through its page, the stand-in's feed offering the next version's real package (made by
// scripts/package.sh from this build), and the button of the news card that updates the manager.
// Then what goes wrong off that road: a package signed with another key, a package cut short,
// and a new version that cannot start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "api_port.hpp"
#include "archives/zip_builder.hpp"
#include "e2e/desktop_entry.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"
#include "engine/standin.hpp"
#include "standin/hub.hpp"
#include "standin/standin.hpp"
#include "standin/update_feed.hpp"
#include "update_signing.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kIdentifier = "com.vantoro.nuvo.manager";
constexpr const char* kThisVersion = NUVO_THIS_VERSION;
constexpr const char* kNextVersion = NUVO_NEXT_VERSION;
#if defined(__x86_64__)
#define NUVO_ARCH "x86_64"
#elif defined(__aarch64__)
#define NUVO_ARCH "aarch64"
#endif

std::shared_ptr<const std::string> standin_engine_archive() {
  const std::string program = test_support::read_all(NUVO_STANDIN_ENGINE);
  const auto bytes = test_archives::build_zip({
      test_archives::zip_entry("nuvo-engine/Engine.exe", program, test_archives::Method::deflate,
                               0100755),
  });
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

// The process that a line of the install log names: "Started Nuvo Manager 0.2.5 (process 123)."
std::optional<pid_t> started_process(const std::string& log, const std::string& version,
                                     const std::string& again = "") {
  const std::regex line("Started Nuvo Manager " +
                        std::regex_replace(version, std::regex("\\."), "\\.") + again +
                        " \\(process ([0-9]+)\\)");
  std::smatch match;
  std::optional<pid_t> last;
  for (auto it = log.cbegin(); std::regex_search(it, log.cend(), match, line); it = match[0].second)
    last = std::stoi(match[1].str());
  return last;
}

class InstalledUpdateE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && rig_) {
      std::cerr << "----- install.log -----\n" << install_log() << "\n";
      dump_logs(*rig_);
    }
    if (engine_) engine_->kill_tree();
    session_.reset();
  }

  // The stand-in on the build's API address with its demo content, then `script`; a rig whose
  // programs trust it; and this version installed in the rig's home with no argument (nothing
  // started).
  void SetUpRoad(const std::function<void(standin::StandIn&)>& script) {
    const auto port = loopback_api_port();
    if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
    auto server = demo_standin_on(*port);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    standin::serve_engine_release(*server_,
                                  {"latest", standin_engine_archive(), "engine-e2e", "9.9.9"});
    script(*server_);
    fs::create_directories(tmp());

    auto rig = Rig::start(test_name(), standin_rig_options(*server_, false, env_changes()));
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    write_clear_token(*rig_, "tok-e2e");
  }

  EnvChanges env_changes() const {
    return {{"NUVO_STANDIN_RECORD", engine_record().string()},
            {"TMPDIR", tmp().string()},
            {"SSL_CERT_FILE", server_->ca_file().string()}};
  }
  fs::path records() const { return fs::path(server_->ca_file()).parent_path(); }
  fs::path tmp() const { return records() / "tmp"; }
  fs::path engine_record() const { return records() / (test_name() + "-engine.json"); }
  fs::path exit_record() const { return rig_->home().root() / "exit-code.txt"; }
  fs::path data() const { return rig_->home().data_home(); }
  fs::path root() const { return data() / "nuvo-manager"; }
  fs::path launcher() const { return rig_->home().home() / ".local" / "bin" / "nuvo-manager"; }
  std::string install_log() const {
    return rig_ ? read_text(rig_->home().home() / ".local" / "state" / "nuvo-manager" /
                            "install.log")
                : std::string();
  }
  std::string in_use() const { return fs::read_symlink(root() / "current").string(); }

  // Runs the package as the rig's user would, with its programs' environment; its exit code.
  int run_package(const fs::path& package, const std::vector<std::string>& args) {
    SpawnOptions spec;
    spec.argv = {"sh", package.string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = rig_->environment(env_changes());
    spec.stdout_path = rig_->home().logs() / "package.out";
    spec.stderr_path = spec.stdout_path;
    auto child = Process::spawn(spec);
    if (!child) return -1;
    return child->wait_for(180s).value_or(-1);
  }

  // Starts the installed program through the driver, by its launcher, behind a wrapper that
  // notes its exit code; waits for the page's frame.
  void open_installed() {
    const fs::path wrapper = rig_->home().root() / "nuvo-manager-wrapper";
    fs::remove(exit_record());
    test_support::write_all(wrapper,
                            "#!/bin/sh\n" + test_support::shell_quote(launcher().string()) +
                                " \"$@\"\necho $? > " + exit_record().string() + ".part\nmv " +
                                exit_record().string() + ".part " + exit_record().string() + "\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    session_.reset();
    auto session = rig_->new_session({wrapper, {}});
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
    ASSERT_TRUE(session_->wait_for_element("#root [data-testid='frame']", 30s));
    ASSERT_TRUE(session_->set_timeouts(60000, std::nullopt, std::nullopt));
  }

  std::string footer() {
    std::string text;
    wait_until(
        [&] {
          auto got = session_->execute(
              "const f = document.querySelector('.powered-by'); return f ? f.textContent : '';");
          text = got && got->is_string() ? got->get<std::string>() : "";
          return text.starts_with("Version: ") && text.find(" |") > 9;
        },
        20s);
    return text;
  }

  void start_engine() {
    EXPECT_EQ(invoke_from_page(*session_, "engine_install", {{"id", "latest"}}).count("answer"),
              1u);
    EXPECT_EQ(invoke_from_page(*session_, "run_engine", {{"options", json::object()}}),
              json({{"answer", "Engine started"}}));
    auto engine = engine_test::Standin::read(engine_record(), 20s);
    ASSERT_TRUE(engine) << "the engine left no record";
    engine_.emplace(std::move(*engine));
  }

  // Asks for the update from the page without waiting for the answer that never comes: once the
  // script has answered the driver, since a small package can end the program at once.
  void ask_for_update() {
    auto asked = session_->execute(
        "setTimeout(() => window.__NUVO_IPC__.invoke('upgrade_manager').catch(() => {}), 0);"
        "return true;");
    ASSERT_TRUE(asked) << asked.error();
  }

  bool program_ended_with_zero() {
    return engine_test::wait_for_file(exit_record(), 60s) && read_text(exit_record()) == "0\n";
  }

  // Ends a program that the installer started on its own (it is no child of the driver).
  static void end_program(pid_t pid) {
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return process_ended(pid); }, 20s)) << "process " << pid;
  }

  static std::string exe_of(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  }

  std::unique_ptr<standin::StandIn> server_;
  std::unique_ptr<Rig> rig_;
  std::optional<WebDriverSession> session_;
  std::optional<engine_test::Standin> engine_;
};

TEST_F(InstalledUpdateE2e, TheInstalledProgramUpdatesItselfInPlaceAndTheNewVersionStartsByItself) {
  ASSERT_NO_FATAL_FAILURE(SetUpRoad([](standin::StandIn& server) {
    auto served = standin::serve_package_release(server, NUVO_NEXT_MANIFEST);
    ASSERT_TRUE(served) << served.error();
  }));

  // Installed as the updater starts an installer: no questions, the program started at the end.
  ASSERT_EQ(run_package(NUVO_PACKAGE, {"--passive"}), 0)
      << read_text(rig_->home().logs() / "package.out");
  const std::string first_log = install_log();
  EXPECT_NE(first_log.find(std::string("Nuvo Manager ") + kThisVersion + " is running."),
            std::string::npos)
      << first_log;
  const auto first = started_process(first_log, kThisVersion);
  ASSERT_TRUE(first) << first_log;
  EXPECT_EQ(exe_of(*first), (root() / kThisVersion / "bin" / "nuvo-manager").string());
  end_program(*first);

  // The installed program, from its launcher, with an engine running.
  ASSERT_NO_FATAL_FAILURE(open_installed());
  EXPECT_TRUE(footer().starts_with(std::string("Version: ") + kThisVersion + " |")) << footer();
  ASSERT_NO_FATAL_FAILURE(start_engine());

  // "Update the manager" in the news card, pressed as a person would.
  const std::string window = main_window_id(*rig_);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(click_element(*rig_, *session_, window, ".main-content .main-news-card button",
                            "Update the manager"));

  ASSERT_TRUE(program_ended_with_zero()) << read_text(exit_record());
  const std::string settled =
      std::string("Nuvo Manager ") + kNextVersion + " is running; removed " + kThisVersion + ".";
  ASSERT_TRUE(wait_until([&] { return install_log().find(settled) != std::string::npos; }, 120s))
      << install_log();
  const std::string log = install_log();
  for (const std::string& said :
       {std::string("Installing Nuvo Manager ") + kNextVersion + " (passive).",
        std::string("Installed Nuvo Manager ") + kNextVersion + " in " +
            (root() / kNextVersion).string() + "."}) {
    EXPECT_NE(log.find(said), std::string::npos) << said;
  }

  // The new version runs from its own folder, started by the installer, and asks the servers as
  // that version; the one it replaced is gone, and the engine ran on through it all.
  EXPECT_EQ(in_use(), kNextVersion);
  EXPECT_FALSE(fs::exists(root() / kThisVersion));
  const auto next = started_process(log, kNextVersion);
  ASSERT_TRUE(next) << log;
  EXPECT_EQ(exe_of(*next), (root() / kNextVersion / "bin" / "nuvo-manager").string());
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& request : server_->requests())
          if (request.header("X-App-Version") == kNextVersion) return true;
        return false;
      },
      30s));
  EXPECT_TRUE(engine_->tree_running());
  if (auto window = rig_->x().wait_for_window_of_pid(*next, 30s))
    if (auto shot = rig_->x().capture(*window))
      (void)write_png(*shot, rig_->home().logs() / "after-update.png");

  // One entry for the program, as the new version wrote it at its start, and the desktop's tool
  // accepts it.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(data() / "applications"))
    entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{std::string(kIdentifier) + ".desktop"});
  const fs::path entry = data() / "applications" / (std::string(kIdentifier) + ".desktop");
  const auto group = parse_key_file(read_text(entry))["Desktop Entry"];
  EXPECT_EQ(group.value("Exec"),
            expected_exec((root() / "current" / "bin" / "nuvo-manager").string()));
  EXPECT_EQ(group.value("NoDisplay"), "<missing>");
  EXPECT_FALSE(
      run_tool(*rig_, {"sh", "-c", "desktop-file-validate \"$0\" && echo valid", entry.string()})
          .find("valid") == std::string::npos);

  // Its footer says so.
  end_program(*next);
  ASSERT_NO_FATAL_FAILURE(open_installed());
  EXPECT_TRUE(footer().starts_with(std::string("Version: ") + kNextVersion + " |")) << footer();
}

TEST_F(InstalledUpdateE2e, APackageSignedWithAnotherKeyIsNeverStarted) {
  std::string other_signature;
  ASSERT_NO_FATAL_FAILURE(SetUpRoad([&](standin::StandIn& server) {
    auto served = standin::serve_package_release(server, NUVO_NEXT_MANIFEST);
    ASSERT_TRUE(served) << served.error();
    // The same package and manifest, signed with a key of this test's own.
    const fs::path keys = fs::path(server.ca_file()).parent_path() / "other-key";
    auto key = test_support::minisign_new_key(keys);
    ASSERT_TRUE(key) << key.error();
    fs::copy_file(NUVO_NEXT_PACKAGE, keys / "package.run", fs::copy_options::overwrite_existing);
    auto signature = test_support::minisign_sign(keys / "package.run", *key);
    ASSERT_TRUE(signature) << signature.error();
    std::ifstream in(NUVO_NEXT_MANIFEST);
    json manifest = json::parse(in);
    manifest["platforms"].begin().value()["signature"] = test_support::base64(*signature);
    // A scripted reply comes before the feed's handler.
    server.reply("GET",
                 std::string(standin::kManagerFeedPrefix) + "linux/" + NUVO_ARCH + "/" +
                     kThisVersion,
                 standin::Reply::json(manifest));
  }));
  ASSERT_EQ(run_package(NUVO_PACKAGE, {}), 0) << read_text(rig_->home().logs() / "package.out");
  ASSERT_NO_FATAL_FAILURE(open_installed());

  EXPECT_EQ(
      invoke_from_page(*session_, "upgrade_manager"),
      json({{"rejected", "The signature was created with a different key than the one provided"}}));
  // Nothing was written or started, and the program goes on.
  for (const auto& e : fs::directory_iterator(tmp()))
    EXPECT_FALSE(e.path().filename().string().starts_with("nuvo-update-")) << e.path();
  EXPECT_EQ(in_use(), kThisVersion);
  EXPECT_FALSE(fs::exists(root() / kNextVersion));
  EXPECT_TRUE(footer().starts_with(std::string("Version: ") + kThisVersion + " |")) << footer();
  EXPECT_FALSE(fs::exists(exit_record()));
}

TEST_F(InstalledUpdateE2e, APackageCutShortLeavesTheInstalledVersionInPlaceAndRunnable) {
  ASSERT_NO_FATAL_FAILURE(SetUpRoad([](standin::StandIn& server) {
    // Signed as it is served, so the updater starts it: the package itself finds it is short.
    std::string package = test_support::read_all(NUVO_NEXT_PACKAGE);
    package.resize(package.size() * 2 / 3);
    (void)standin::serve_update(server, {.version = kNextVersion,
                                         .package = std::make_shared<const std::string>(package),
                                         .name = "nuvo-manager-cut-short.run"});
  }));
  ASSERT_EQ(run_package(NUVO_PACKAGE, {}), 0) << read_text(rig_->home().logs() / "package.out");
  ASSERT_NO_FATAL_FAILURE(open_installed());
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(ask_for_update());
  ASSERT_TRUE(program_ended_with_zero()) << read_text(exit_record());

  // The started package gives up on its own: wait until no copy of it runs any more.
  const auto package_running = [] {
    for (const auto& dir : fs::directory_iterator("/proc")) {
      const std::string name = dir.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto cmdline = read_proc_file(std::stoi(name), "cmdline");
      if (cmdline && cmdline->find("nuvo-manager-installer") != std::string::npos &&
          !process_ended(std::stoi(name)))
        return true;
    }
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return !package_running(); }, 60s));
  EXPECT_EQ(in_use(), kThisVersion);
  EXPECT_FALSE(fs::exists(root() / kNextVersion));
  EXPECT_TRUE(engine_->tree_running());
  ASSERT_NO_FATAL_FAILURE(open_installed());
  EXPECT_TRUE(footer().starts_with(std::string("Version: ") + kThisVersion + " |")) << footer();
}

TEST_F(InstalledUpdateE2e, ANewVersionThatCannotStartGivesWayToThePreviousOne) {
  fs::path manifest;
  ASSERT_NO_FATAL_FAILURE(SetUpRoad([&](standin::StandIn& server) {
    // The next version's package with a program that ends at once with an error.
    const fs::path dir = fs::path(server.ca_file()).parent_path() / "broken";
    fs::create_directories(dir);
    test_support::write_all(dir / "nuvo-manager", "#!/bin/sh\nexit 1\n");
    fs::permissions(dir / "nuvo-manager", fs::perms::owner_all);
    const std::string command =
        "bash " + test_support::shell_quote(std::string(NUVO_SOURCE_DIR) + "/scripts/package.sh") +
        " --build-dir " + test_support::shell_quote(NUVO_BUILD_DIR) + " --program " +
        test_support::shell_quote((dir / "nuvo-manager").string()) + " --version " + kNextVersion +
        " --out " + test_support::shell_quote((dir / "out").string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const auto& e : fs::directory_iterator(dir / "out"))
      if (e.path().extension() == ".json") manifest = e.path();
    auto served = standin::serve_package_release(server, manifest);
    ASSERT_TRUE(served) << served.error();
  }));
  ASSERT_EQ(run_package(NUVO_PACKAGE, {}), 0) << read_text(rig_->home().logs() / "package.out");
  ASSERT_NO_FATAL_FAILURE(open_installed());
  ASSERT_NO_FATAL_FAILURE(ask_for_update());
  ASSERT_TRUE(program_ended_with_zero()) << read_text(exit_record());

  const std::string back = std::string("Nuvo Manager ") + kThisVersion + " stays installed.";
  ASSERT_TRUE(wait_until(
      [&] { return started_process(install_log(), kThisVersion, " again").has_value(); }, 120s))
      << install_log();
  const std::string log = install_log();
  EXPECT_NE(log.find(std::string("Failed: Nuvo Manager ") + kNextVersion +
                     " ended at its start with exit code 1"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(back), std::string::npos) << log;
  EXPECT_EQ(in_use(), kThisVersion);
  EXPECT_FALSE(fs::exists(root() / kNextVersion));
  const auto again = started_process(log, kThisVersion, " again");
  EXPECT_EQ(exe_of(*again), (root() / kThisVersion / "bin" / "nuvo-manager").string());
  EXPECT_TRUE(
      wait_until([&] { return rig_->x().wait_for_window_of_pid(*again, 1s).has_value(); }, 60s));
}

}  // namespace
}  // namespace nuvo::e2e
