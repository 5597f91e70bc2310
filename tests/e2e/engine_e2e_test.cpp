// The engine through the whole road, in the real window: the page installs the stand-in engine
// from the stand-in's hub, starts it with the configuration and the plugins the stand-in serves,
// and closing the window ends the program and, through the exit hook, the engine's whole process
// tree; and the run flags, ticked in the engine control's menu as a person does, reach the engine.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_port.hpp"
#include "archives/zip_builder.hpp"
#include "build_settings.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"
#include "engine/standin.hpp"
#include "standin/demo.hpp"
#include "standin/hub.hpp"
#include "standin/plugins.hpp"
#include "standin/standin.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The stand-in engine program, packed the way a release ships it.
std::shared_ptr<const std::string> standin_engine_archive() {
  std::ifstream in(NUVO_STANDIN_ENGINE, std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto bytes = test_archives::build_zip({
      test_archives::zip_entry("nuvo-engine/README.txt", "the engine\n"),
      test_archives::zip_entry("nuvo-engine/Engine.exe", program, test_archives::Method::deflate,
                               0100755),
  });
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

class EngineE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    if (engine_) engine_->kill_tree();
    session_.reset();  // the driver closes the program (if it still runs) before the stand-in goes
  }

  // `before_program` prepares the rig's home before the program first starts. With `run_flags`,
  // the stand-in also answers on the webhook address, which offers the demo's run flags.
  void start(const std::function<void(Rig&)>& before_program = {}, bool run_flags = false) {
    const auto port = loopback_api_port();
    if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
    const auto webhook = loopback_webhook_port();
    if (run_flags && !webhook) GTEST_SKIP() << "the webhook address of this build is not on loopback";
    auto server = demo_standin_on(*port, run_flags ? webhook : std::nullopt);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    server_->reply("GET", "/nuvo/plugins/installed/local",
                   standin::Reply::json({{"payload", json::array({{{"id", "p-1"}}})}}));
    standin::serve_engine_release(*server_,
                                  {"latest", standin_engine_archive(), "engine-e2e", "9.9.9"});

    // The driver hands its environment to the program, and the program to the engine, which
    // reports its start in a folder of the test's own. No zone is given: the one the program
    // settles for itself must not reach the engine.
    auto records = TestHome::create(test_name() + "-records");
    ASSERT_TRUE(records) << records.error();
    records_.emplace(std::move(*records));
    record_ = records_->root() / "engine-record.json";
    auto rig = Rig::start(
        test_name(),
        standin_rig_options(*server_, false,
                            {{"NUVO_STANDIN_RECORD", record_.string()}, {"TZ", std::nullopt}}));
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);

    write_clear_token(*rig_, "tok-e2e");
    if (before_program) before_program(*rig_);

    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
    ASSERT_TRUE(session_->set_timeouts(60000, std::nullopt, std::nullopt));
  }

  json invoke(const std::string& command, const json& args = json::object()) {
    return invoke_from_page(*session_, command, args);
  }

  std::unique_ptr<standin::StandIn> server_;
  std::optional<TestHome> records_;
  std::unique_ptr<Rig> rig_;
  std::optional<WebDriverSession> session_;
  fs::path record_;
  std::optional<engine_test::Standin> engine_;
};

TEST_F(EngineE2e, ClosingTheWindowWithARunningEngineEndsTheEnginesWholeTree) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path data_dir = e2e::data_dir(*rig_);

  // Install, recording the progress the page is told of.
  auto listening = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__progress = [];
    window.__installed = 0;
    Promise.all([
      window.__NUVO_IPC__.listen("manager:progress", (e) => window.__progress.push(e.payload)),
      window.__NUVO_IPC__.listen("engine:installed", () => { window.__installed += 1; }),
    ]).then(() => done(true), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(listening) << listening.error();
  ASSERT_EQ(*listening, true);
  // What the page has heard when the install's answer reaches it: every event the command
  // emitted before it answered, "engine:installed" included.
  auto installed = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__NUVO_IPC__.invoke("engine_install", {id: "latest"}).then(
      (answer) => done({answer, progress: window.__progress.slice(), installed: window.__installed}),
      (e) => done({rejected: String(e)}));
  )JS");
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ((*installed)["answer"], "Engine установлен: " + (data_dir / "Engine.exe").string())
      << installed->dump();
  EXPECT_EQ(invoke("engine_is_installed"), json({{"answer", true}}));
  EXPECT_EQ((*installed)["installed"], 1);
  const json& progress = (*installed)["progress"];
  ASSERT_GE(progress.size(), 5u) << progress.dump();
  EXPECT_EQ(progress.front(),
            json({{"message", "Getting metadata..."}, {"progress", 0}, {"stage", "metadata"}}));
  EXPECT_EQ(
      progress.back(),
      json({{"message", "Successfully installed."}, {"progress", 100}, {"stage", "install"}}));
  EXPECT_EQ(progress[progress.size() - 3]["progress"], 100) << progress.dump();  // last chunk

  // Run it from the page.
  EXPECT_EQ(invoke("run_engine", {{"options", {{"verbose", true}}}}),
            json({{"answer", "Engine started"}}));
  auto engine = engine_test::Standin::read(record_, 20s);
  ASSERT_TRUE(engine) << "the engine left no record at " << record_;
  engine_.emplace(std::move(*engine));
  ASSERT_EQ(engine_->args.size(), 11u) << json(engine_->args).dump();
  EXPECT_EQ(engine_->args[7], "tok-e2e");
  EXPECT_EQ(engine_->args[9], "W3siaWQiOiJwLTEifV0=");  // [{"id":"p-1"}]
  EXPECT_EQ(engine_->args[10], "--verbose");
  EXPECT_EQ(engine_->record["tz"], nullptr) << "the engine's environment names a zone";
  EXPECT_TRUE(engine_->tree_running());
  EXPECT_EQ(invoke("engine_status"),
            json({{"answer", {{"running", true}, {"message", "running"}}}}));

  // Close the window as a window manager would; the program ends, and the engine with it.
  auto window = rig_->x().wait_for_window_titled("Nuvo Manager", 10s);
  ASSERT_TRUE(window) << window.error();
  const auto program_pid = rig_->x().window_pid(*window);
  ASSERT_TRUE(program_pid);
  const engine_test::Watched program(*program_pid);
  ASSERT_TRUE(rig_->x().send_delete_window(*window));
  EXPECT_TRUE(program.wait_ended(30s)) << "the program did not end";
  EXPECT_TRUE(engine_->engine.wait_ended(5s)) << "the engine outlived the program";
  EXPECT_TRUE(engine_->child.wait_ended(5s)) << "the engine's child outlived the program";
  EXPECT_TRUE(engine_->orphan.wait_ended(5s)) << "the engine's orphan outlived the program";
}

// The processes running the program file `program`.
std::vector<pid_t> processes_running(const fs::path& program) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (fs::read_symlink(entry.path() / "exe", unreadable) == program)
      found.push_back(std::stoi(name));
  }
  return found;
}

// The window closes while a run_engine is on its last request before it starts the engine: the
// program ends whichever comes first, the start or the exit, and leaves no engine behind.
TEST_F(EngineE2e, ExitWhileRunEngineIsStartingLeavesNoEngine) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path engine_file = e2e::data_dir(*rig_) / "Engine.exe";
  ASSERT_EQ(invoke("engine_install", {{"id", "latest"}}).count("answer"), 1u);

  constexpr std::string_view kInstalledLocal = "/nuvo/plugins/installed/local";
  server_->reply("GET", std::string(kInstalledLocal),
                 standin::Reply::json({{"payload", json::array()}}).pause_after(1));
  ASSERT_TRUE(session_->execute(
      R"JS(window.__NUVO_IPC__.invoke("run_engine", {options: {}}); return true;)JS"));
  ASSERT_TRUE(engine_test::eventually(
      [&] { return !server_->requests_to(std::string(kInstalledLocal)).empty(); }, 30s));

  auto window = rig_->x().wait_for_window_titled("Nuvo Manager", 10s);
  ASSERT_TRUE(window) << window.error();
  const auto program_pid = rig_->x().window_pid(*window);
  ASSERT_TRUE(program_pid);
  const engine_test::Watched program(*program_pid);
  server_->release_paused();
  ASSERT_TRUE(rig_->x().send_delete_window(*window));
  ASSERT_TRUE(program.wait_ended(30s)) << "the program did not end";

  // Nothing can start an engine now; one that was started must have gone with the program.
  EXPECT_TRUE(engine_test::eventually([&] { return processes_running(engine_file).empty(); }, 5s))
      << "an engine outlived the program";
  if (auto engine = engine_test::Standin::read(record_, 0ms)) {
    engine_.emplace(std::move(*engine));
    EXPECT_TRUE(engine_->tree_ended()) << "the engine's tree outlived the program";
  }
}

// The names in `dir` that start with `prefix`.
std::vector<std::string> names_starting(const fs::path& dir, std::string_view prefix) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored))
    if (entry.path().filename().string().starts_with(prefix))
      found.push_back(entry.path().filename());
  return found;
}

// Kills `program` the moment an entry whose name starts with `prefix` appears in `dir`.
bool kill_when_created(const fs::path& dir, std::string_view prefix, pid_t program,
                       std::chrono::milliseconds timeout) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, dir.c_str(), IN_CREATE);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool seen = !names_starting(dir, prefix).empty();
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    ::poll(&p, 1, 100);
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string_view(event->name).starts_with(prefix)) seen = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
  ::close(fd);
  if (seen) ::kill(program, SIGKILL);
  return seen;
}

// An install killed while it unpacks leaves its hidden working entry; the next install of the same
// target leaves no hidden entry at all. For the engine and for a plugin, with real kills.
TEST_F(EngineE2e, TheInstallAfterAKilledOneLeavesNoHiddenEntry) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path data = e2e::data_dir(*rig_);
  const fs::path tools = data / "plugins" / "tools";
  fs::create_directories(tools);

  // Big enough that unpacking takes a while: the kill lands in the middle of it.
  const auto big_engine = test_archives::build_zip(
      {test_archives::zip_entry("Engine.exe", std::string(std::size_t{128} << 20, '\0'),
                                test_archives::Method::deflate, 0100755)});
  standin::serve_engine_release(
      *server_, {"big", std::make_shared<const std::string>(big_engine.begin(), big_engine.end()),
                 "big", "1.0"});
  std::vector<test_archives::ZipEntryDef> files;
  for (int i = 0; i < 3000; ++i)
    files.push_back(test_archives::zip_entry("f/" + std::to_string(i) + ".txt", "content"));
  const auto plugin_archive = test_archives::build_zip(files);
  standin::serve_plugin_details(*server_, standin::local_plugin("p-big", 3, "tools/x"));
  standin::serve_plugin_release(
      *server_, {"p-big", "3",
                 std::make_shared<const std::string>(plugin_archive.begin(), plugin_archive.end())});
  standin::serve_plugin_connect(*server_, "p-big", "3");

  const struct {
    std::string call;
    fs::path dir;
    std::string prefix;
  } installs[] = {
      {R"JS(window.__NUVO_IPC__.invoke("engine_install", {id: "big"}); return true;)JS", data,
       ".Engine.exe."},
      {R"JS(window.__NUVO_IPC__.invoke("install_plugin", {id: "p-big"}); return true;)JS", tools,
       ".x.install-"},
  };
  for (const auto& install : installs) {
    SCOPED_TRACE(install.prefix);
    // A kill that comes too late (the install done) proves nothing: try again.
    for (int attempt = 0; attempt < 3 && names_starting(install.dir, install.prefix).empty();
         ++attempt) {
      auto window = rig_->x().wait_for_window_titled("Nuvo Manager", 10s);
      ASSERT_TRUE(window) << window.error();
      const auto program_pid = rig_->x().window_pid(*window);
      ASSERT_TRUE(program_pid);
      const engine_test::Watched program(*program_pid);
      ASSERT_TRUE(session_->execute(install.call));
      ASSERT_TRUE(kill_when_created(install.dir, install.prefix, *program_pid, 60s));
      ASSERT_TRUE(program.wait_ended(30s));
      session_.reset();
      auto session = open_main_page(*rig_);
      ASSERT_TRUE(session) << session.error();
      session_.emplace(std::move(*session));
      ASSERT_TRUE(session_->set_timeouts(60000, std::nullopt, std::nullopt));
    }
    ASSERT_FALSE(names_starting(install.dir, install.prefix).empty()) << "no kill landed in time";
  }

  EXPECT_EQ(invoke("engine_install", {{"id", "big"}}),
            json({{"answer", "Engine установлен: " + (data / "Engine.exe").string()}}));
  EXPECT_EQ(invoke("install_plugin", {{"id", "p-big"}}), json({{"answer", nullptr}}));
  EXPECT_EQ(names_starting(data, ".Engine.exe."), std::vector<std::string>{});
  EXPECT_EQ(names_starting(tools, "."), std::vector<std::string>{});
  EXPECT_EQ(fs::file_size(data / "Engine.exe"), std::uintmax_t{128} << 20);
}

TEST_F(EngineE2e, ADeepStoreFileIsAnEmptyStoreThatAnInstallRewrites) {
  // Nested deep enough to exhaust the stack of a recursive reader, which used to end the program
  // at every start, before the page could ask anything.
  fs::path store;
  start([&store](Rig& rig) {
    store = rig.home().data_home() / "com.vantoro.nuvo.manager" / "engine.json";
    fs::create_directories(store.parent_path());
    std::ofstream(store) << R"({"is_installed":)" << std::string(100'000, '[')
                         << std::string(100'000, ']') << "}";
  });
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path engine = e2e::data_dir(*rig_) / "Engine.exe";

  EXPECT_EQ(invoke("engine_is_installed"), json({{"answer", false}}));
  EXPECT_EQ(invoke("engine_install", {{"id", "latest"}}),
            json({{"answer", "Engine установлен: " + engine.string()}}));
  EXPECT_EQ(invoke("engine_is_installed"), json({{"answer", true}}));
  // Saved at once, as a fresh start will read it.
  std::ifstream in(store);
  EXPECT_EQ(json::parse(in, nullptr, false), json({{"is_installed", true},
                                                   {"path", engine.string()},
                                                   {"version", "9.9.9"},
                                                   {"version.id", "engine-e2e"}}));
}

// The run flags through the page as a person uses them: the pointer over the control opens the
// menu, two flags are ticked one after the other while it stays open, the pointer leaves and it
// closes, and the engine starts with exactly those two.
TEST_F(EngineE2e, TwoFlagsTickedInTheMenuReachTheEngine) {
  start({}, true);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string window = main_window_id(*rig_);
  ASSERT_FALSE(window.empty()) << "the main window never showed";
  auto page = [&](const std::string& script, const json& args = json::array()) {
    return session_->execute(script, args).value_or(json("no answer"));
  };
  ASSERT_TRUE(click_element(*rig_, *session_, window, "button", "Install latest"));
  ASSERT_TRUE(wait_until(
      [&] { return centre_of(*session_, "button[aria-label='Run flags']").has_value(); }, 60s));

  // The pointer rests where "Install latest" was; away from the group, neither button is hovered.
  run_tool(*rig_, {"xdotool", "mousemove", "--window", window, "900", "120"});
  // Both buttons of the group carry the gradient over their whole width, border included (the
  // widget library's group style would narrow the second one's to a 1px seam).
  const json gradients = page(R"JS(
    return [...document.querySelectorAll('.floating-panel .ant-btn-primary')].map((b) => {
      const before = getComputedStyle(b, '::before');
      return [before.backgroundImage.startsWith('linear-gradient'),
              Math.round(parseFloat(before.width) - b.getBoundingClientRect().width)];
    });
  )JS");
  EXPECT_EQ(gradients, json::parse("[[true, 0], [true, 0]]")) << gradients.dump();

  const std::string menu_shown =
      "const m = document.querySelector('.ant-dropdown');"
      "return !!m && !m.classList.contains('ant-dropdown-hidden') && m.checkVisibility();";
  auto flags = centre_of(*session_, "button[aria-label='Run flags']");
  ASSERT_TRUE(flags);
  click_at(*rig_, window, flags->first, flags->second);  // a click does nothing; the hover opens
  ASSERT_TRUE(wait_until([&] { return page(menu_shown) == true; }, 10s))
      << "no menu on hover: "
      << page("return [...document.querySelectorAll('.ant-dropdown')].map((e) => e.className + ' ' "
              "+ e.checkVisibility() + ' ' + e.getAttribute('style'));")
             .dump();
  // An empty box stands out from the menu behind it.
  const json colours = page(
      "return [getComputedStyle(document.querySelector('.ant-dropdown .ant-checkbox'))"
      ".borderTopColor, getComputedStyle(document.querySelector('.ant-dropdown-menu'))"
      ".backgroundColor];");
  ASSERT_TRUE(colours.is_array()) << colours.dump();
  EXPECT_NE(colours[0], colours[1]) << colours.dump();

  for (const std::string label : {"Debug Mode", "Verbose Log"}) {
    ASSERT_TRUE(click_element(*rig_, *session_, window, ".ant-dropdown-menu-item", label, {0, 0}, 10s))
        << label;
    EXPECT_TRUE(wait_until(
        [&] {
          return page("return [...document.querySelectorAll('.ant-dropdown-menu-item')].some((i) => "
                      "i.textContent === arguments[0] && !!i.querySelector('.ant-checkbox-checked'));",
                      json::array({label})) == true;
        },
        5s))
        << label << " was not ticked";
    EXPECT_EQ(page(menu_shown), true) << "the menu closed after ticking " << label;
  }
  // The pointer leaves for the page's empty middle.
  run_tool(*rig_, {"xdotool", "mousemove", "--window", window, "900", "120"});
  EXPECT_TRUE(wait_until([&] { return page(menu_shown) == false; }, 10s)) << "the menu stayed open";

  ASSERT_TRUE(click_element(*rig_, *session_, window, "button", "Run engine"));
  auto engine = engine_test::Standin::read(record_, 20s);
  ASSERT_TRUE(engine) << "the engine left no record at " << record_;
  engine_.emplace(std::move(*engine));
  ASSERT_GE(engine_->args.size(), 10u) << json(engine_->args).dump();
  const std::vector<std::string> flags_given(engine_->args.begin() + 10, engine_->args.end());
  EXPECT_EQ(flags_given, (std::vector<std::string>{"--debugMode", "--verboseLog"}))
      << json(engine_->args).dump();
}

}  // namespace
}  // namespace nuvo::e2e
