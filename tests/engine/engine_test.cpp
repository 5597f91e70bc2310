// The engine commands against the real stand-in engine program: the exact command line, stop,
// status, replaced engines, the broken slot mutex, the installed check, and no zombie left
// behind by any of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "commands/auth/auth.hpp"
#include "commands/engine/engine.hpp"
#include "commands/engine/engine_process.hpp"
#include "e2e/test_home.hpp"
#include "engine/standin.hpp"
#include "lib/dispatch.hpp"
#include "recording_app.hpp"
#include "shell/runtime.hpp"
#include "shell/store.hpp"

namespace nuvo {
namespace {

using namespace engine_test;
using json = nlohmann::json;

constexpr const char* kConfigText = "{\n  \"theme\": \"dark\",\n  \"port\": 8080\n}";
constexpr const char* kConfigBase64 = "ewogICJ0aGVtZSI6ICJkYXJrIiwKICAicG9ydCI6IDgwODAKfQ==";

// The shell as the commands see it, with the real store over the test's own data home.
using FakeApp = test_support::RecordingApp;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = e2e::TestHome::create("engine");
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    // Overwrite is 1, so a value left by an earlier test, such as XDG_DATA_HOME changed by the
    // non-Unicode test, is replaced with this home's value.
    for (const auto& [name, value] : home_->variables()) ::setenv(name.c_str(), value.c_str(), 1);
    // The token is read as clear text; no keyring of the developer's session is asked.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("NUVO_STANDIN_CONTROL");
    app_ = std::make_unique<FakeApp>(home_->data_home() / "com.vantoro.nuvo.manager");
    records_ = home_->root() / "records";
    fs::create_directories(records_);
    // Both lambdas capture this, so any run_engine using deps_ must finish before the fixture
    // goes; the exit test joins its threads for that reason.
    deps_ = {
        .config_text = [this](AppHandle&) -> std::expected<std::string, std::string> {
          // The counters let a test prove that a failure happened before any server-side request
          // was made.
          ++config_calls_;
          if (config_error_) return std::unexpected(*config_error_);
          return kConfigText;
        },
        .installed_plugins = [this](AppHandle&) -> std::expected<json, std::string> {
          ++plugin_calls_;
          if (plugins_error_) return std::unexpected(*plugins_error_);
          return plugins_;
        },
    };
    set_engine_path(NUVO_STANDIN_ENGINE);
  }

  // The broken flag is cleared and the start gate reopened first, because a broken slot or a
  // closed gate left by a test would stop the next test's commands. Every engine ever recorded is
  // then killed, including untracked ones that stop_engine cannot reach, and each must end and
  // leave no zombie.
  void TearDown() override {
    // Leave the slot sound and empty for the next test, and nothing of ours running.
    engine_process().clear_broken();
    engine_start_gate().reopen();
    (void)stop_engine();
    for (const auto& engine : started_) engine->kill_tree();
    for (const auto& engine : started_) EXPECT_TRUE(engine->engine.wait_ended(10s));
    EXPECT_TRUE(eventually([] { return zombie_children().empty(); }))
        << zombie_children().size() << " zombie children left";
  }

  // The store is looked up on every call, so a store_error set on the app later only affects calls
  // made after it.
  shell::Store& engine_store() {
    auto store = app_->store("engine.json");
    EXPECT_TRUE(store) << store.error();
    return **store;
  }
  // The path is stored as raw JSON, so tests can put non-string values here to check that they are
  // rejected.
  void set_engine_path(const json& path) { engine_store().set("path", path); }

  // The engine is expected to receive exactly this directory as its --app-data argument.
  fs::path data_dir() const { return home_->data_home() / "Vantoro" / "Nuvo"; }

  // The token is written in binary mode with no trailing newline, and the engine must receive it
  // byte for byte as --token.
  void sign_in(const std::string& token) {
    fs::create_directories(data_dir());
    std::ofstream(data_dir() / ".access", std::ios::binary) << token;
  }

  // run_engine with a record file of its own, so each engine's report can be told apart.
  CommandResult run(const std::map<std::string, bool>& options = {}) {
    ::setenv("NUVO_STANDIN_RECORD", next_record().c_str(), 1);
    // The record path is exported just before the call, so the engine spawned by this run inherits
    // it and writes its report there.
    return run_engine(*app_, options, deps_);
  }

  // next_record increments runs_ before building the name, so the first run writes engine-1.json,
  // and last_record then names that same file without incrementing.
  fs::path next_record() { return records_ / ("engine-" + std::to_string(++runs_) + ".json"); }
  fs::path last_record() const { return records_ / ("engine-" + std::to_string(runs_) + ".json"); }

  // Starts an engine through run_engine and waits for its report.
  Standin* start(const std::map<std::string, bool>& options = {}) {
    auto answer = run(options);
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return nullptr;
    EXPECT_EQ(*answer, "Engine started");
    return watch_last();
  }

  // Every engine read here goes into started_, so TearDown can kill it even after run_engine has
  // stopped tracking it.
  Standin* watch_last() {
    auto standin = Standin::read(last_record());
    EXPECT_TRUE(standin) << "no record at " << last_record();
    if (!standin) return nullptr;
    started_.push_back(std::make_unique<Standin>(std::move(*standin)));
    return started_.back().get();
  }

  // A control FIFO for the next engine to start.
  fs::path control_fifo() {
    // The FIFO number is runs_ + 1, so it matches the record number of the next run. The variable
    // stays set until a test unsets it, so later engines would share the FIFO.
    const fs::path fifo = records_ / ("control-" + std::to_string(runs_ + 1));
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("NUVO_STANDIN_CONTROL", fifo.c_str(), 1);
    return fifo;
  }

  // home_ is optional because it can only be built in SetUp, where creation may fail.
  std::optional<e2e::TestHome> home_;
  std::unique_ptr<FakeApp> app_;
  fs::path records_;
  RunEngineDeps deps_;
  json plugins_ = json::array();
  std::optional<std::string> config_error_;
  std::optional<std::string> plugins_error_;
  int config_calls_ = 0;
  int plugin_calls_ = 0;
  int runs_ = 0;
  std::vector<std::unique_ptr<Standin>> started_;
};

// The answer is turned into a plain json value, and a failed status yields null after the failure
// has been recorded.
json status() {
  auto answer = engine_status();
  EXPECT_TRUE(answer) << answer.error();
  return answer ? json(*answer) : json();
}

// Only options set to true become flags, written as --name after the ten fixed arguments in map
// key order. So {verbose, dev, safe=false} gives --dev then --verbose.
TEST_F(EngineTest, CommandLineIsExact) {
  struct Case {
    std::map<std::string, bool> options;
    std::optional<std::string> token;
    json plugins;
    std::string plugins_base64;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      // Signed out with nothing installed: ten arguments, the token an empty one.
      {{}, std::nullopt, json::array(), "W10=", {}},
      {{{"a", true}, {"b", false}},
       "tok-123",
       json::parse(R"([{"name":"Ünï","id":"p1"},{"id":2}])"),
       "W3siaWQiOiJwMSIsIm5hbWUiOiLDnG7DryJ9LHsiaWQiOjJ9XQ==",
       {"--a"}},
      {{{"verbose", true}, {"dev", true}, {"safe", false}},
       "t",
       json::array(),
       "W10=",
       {"--dev", "--verbose"}},
  };
  // Each case ends by stopping its engine, so the next case starts into an empty slot.
  for (const Case& c : cases) {
    if (c.token) {
      sign_in(*c.token);
    } else {
      // With .access removed the token argument is still passed, as an empty string.
      fs::remove(data_dir() / ".access");
    }
    plugins_ = c.plugins;
    Standin* engine = start(c.options);
    ASSERT_NE(engine, nullptr);
    // The client id is read back from the command itself, so the test checks only that it is
    // passed through and is 36 characters long.
    const std::string client = get_client_id();
    std::vector<std::string> expected = {
        "--app-data", data_dir().string(), "--config",           kConfigBase64, "--client",
        client,       "--token",           c.token.value_or(""), "--plugins",   c.plugins_base64};
    expected.insert(expected.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(engine->args, expected);
    EXPECT_EQ(client.size(), 36u);
    EXPECT_EQ(*stop_engine(), "Engine остановлен");
  }
}

TEST_F(EngineTest, AnAppDataPathThatIsNotUnicodeIsShownWithReplacements) {
  // The two bytes 0xFF and 0xC3 make the path invalid UTF-8. The expected args[1], the value
  // following --app-data, has one replacement sequence in place of each of them.
  const fs::path data_home = home_->root() / "data\xFF\xC3home";
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  Standin* engine = start();
  ASSERT_NE(engine, nullptr);
  ASSERT_GE(engine->args.size(), 2u);
  EXPECT_EQ(engine->args[1],
            (home_->root() / "data\xEF\xBF\xBD\xEF\xBF\xBDhome" / "Vantoro" / "Nuvo").string());
}

// The record shows all three standard streams on /dev/null and no descriptor open beyond 0–2, so
// nothing of the test process leaks into the engine.
TEST_F(EngineTest, StartsDetachedWithNothingInherited) {
  Standin* engine = start();
  ASSERT_NE(engine, nullptr);
  const json& record = engine->record;
  EXPECT_EQ(record["streams"], json::array({"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(record["fds"], json::array({0, 1, 2}));
  // A session of its own, so its own process group too.
  EXPECT_EQ(record["sid"], record["pid"]);
  EXPECT_EQ(record["pgid"], record["pid"]);
  // The working directory is left as the test's own, not changed for the engine.
  EXPECT_EQ(record["cwd"], fs::current_path().string());
}

TEST_F(EngineTest, StopKillsTheWholeTreeThenFindsNothing) {
  Standin* engine = start();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->tree_running());
  EXPECT_EQ(*stop_engine(), "Engine остановлен");
  // Synchronous: every process of the tree has ended by the time the answer is there.
  EXPECT_TRUE(engine->engine.wait_ended());
  EXPECT_TRUE(engine->child.wait_ended());
  EXPECT_TRUE(engine->orphan.wait_ended());
  // A second stop finds the slot empty and answers the not-running text.
  EXPECT_EQ(*stop_engine(), "Engine не запущен");
  EXPECT_EQ(status(), json({{"running", false}, {"message", "not running"}}));
  EXPECT_TRUE(zombie_children().empty());
}

// A death by signal N shows as status 128+N, for example signal 9 gives 137. The first status
// after the end reports the exit, and the second finds the slot cleared.
TEST_F(EngineTest, StatusReportsAnEngineThatEndedByItselfOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"exit 3", "exited: ExitStatus(ExitStatus(3))"},
      {"exit 0", "exited: ExitStatus(ExitStatus(0))"},
      {"exit 255", "exited: ExitStatus(ExitStatus(255))"},
      {"signal 9", "exited: ExitStatus(ExitStatus(137))"},
      {"signal 15", "exited: ExitStatus(ExitStatus(143))"},
  };
  for (const auto& [command, message] : cases) {
    // The FIFO is made before start, so this case's engine is the one listening on it.
    const fs::path fifo = control_fifo();
    Standin* engine = start();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(status(), json({{"running", true}, {"message", "running"}}));
    ASSERT_TRUE(send_control(fifo, command));
    ASSERT_TRUE(engine->engine.wait_ended(10s)) << command;
    EXPECT_EQ(status(), json({{"running", false}, {"message", message}})) << command;
    EXPECT_EQ(status(), json({{"running", false}, {"message", "not running"}})) << command;
    EXPECT_EQ(*stop_engine(), "Engine не запущен");
    EXPECT_TRUE(zombie_children().empty()) << command;
  }
}

TEST_F(EngineTest, ASecondStartLeavesTheFirstRunningUntracked) {
  const fs::path first_control = control_fifo();
  Standin* first = start();
  ::unsetenv("NUVO_STANDIN_CONTROL");
  Standin* second = start();
  ASSERT_TRUE(first && second);
  ASSERT_NE(first->engine.pid(), second->engine.pid());
  EXPECT_TRUE(first->tree_running());

  // The second start replaced the tracked engine, so stop reaches only the second tree.
  EXPECT_EQ(*stop_engine(), "Engine остановлен");
  EXPECT_TRUE(second->tree_ended());
  EXPECT_TRUE(first->tree_running());
  EXPECT_EQ(*stop_engine(), "Engine не запущен");

  // The untracked engine ends later by itself and is still collected.
  ASSERT_TRUE(send_control(first_control, "exit 0"));
  ASSERT_TRUE(first->engine.wait_ended(10s));
  const pid_t pid = first->engine.pid();
  // proc_stat finding nothing means the pid is fully gone, reaped rather than left as a zombie.
  EXPECT_TRUE(eventually([pid] { return !proc_stat(pid).has_value(); }))
      << "the replaced engine was never reaped";
}

TEST_F(EngineTest, ABrokenSlotMutexAnswersEachLockText) {
  Standin* tracked = start();
  ASSERT_NE(tracked, nullptr);
  // A runtime_error thrown while the guard is held leaves the slot marked broken once the guard
  // unwinds.
  try {
    auto slot = engine_process().lock();
    ASSERT_TRUE(slot.has_value());
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(engine_process().is_broken());

  // Stop and status each answer with their own lock text.
  EXPECT_EQ(stop_engine(), CommandResult(std::unexpected("Failed to capture Lock engine process")));
  EXPECT_EQ(engine_status(), CommandResult(std::unexpected("lock error")));
  EXPECT_TRUE(tracked->tree_running());
  // The new engine starts before the slot is reached; it runs on, untracked.
  EXPECT_EQ(run(), CommandResult(std::unexpected("lock error")));
  Standin* untracked = watch_last();
  ASSERT_NE(untracked, nullptr);
  EXPECT_TRUE(untracked->tree_running());
  // engine_is_installed reads only the store, so the broken slot does not affect it.
  engine_store().set("is_installed", true);
  EXPECT_TRUE(engine_is_installed(*app_));

  // Once cleared, the slot still holds the first engine, so stop ends that tree while the
  // untracked one runs on until TearDown.
  engine_process().clear_broken();
  EXPECT_EQ(*stop_engine(), "Engine остановлен");
  EXPECT_TRUE(tracked->tree_ended());
  EXPECT_TRUE(untracked->tree_running());
}

// The exit comes while a run_engine has started its engine but not yet put it into the slot
// (the test holds the slot meanwhile): the exit waits for it and stops it, and a run_engine
// after the exit starts nothing.
TEST_F(EngineTest, AnEngineStartedAsTheProgramExitsIsStoppedToo) {
  // Holding the guard stalls run_engine between spawning its engine and storing it.
  std::optional<EngineProcessSlot::Guard> held = engine_process().lock();
  ASSERT_TRUE(held);
  ::setenv("NUVO_STANDIN_RECORD", next_record().c_str(), 1);
  CommandResult started;
  std::thread starting([&] { started = run_engine(*app_, {}, deps_); });
  Standin* engine = watch_last();  // running, and not in the slot: the slot is ours
  std::thread exiting([] { stop_engine_at_exit(); });
  // The exit has begun once no start gets through the gate any more.
  EXPECT_TRUE(eventually([] { return !engine_start_gate().enter(); }));
  // Releasing the slot lets run_engine store its engine and answer, and the exit then stops that
  // engine.
  held.reset();
  starting.join();
  exiting.join();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(started, CommandResult("Engine started"));
  EXPECT_TRUE(engine->tree_ended()) << "the engine outlived the exit";
  EXPECT_EQ(status(), json({{"running", false}, {"message", "not running"}}));

  // After the exit, run_engine still fetches the config before refusing, but it spawns nothing, so
  // no record file appears.
  const int before = config_calls_;
  EXPECT_EQ(run(), CommandResult(std::unexpected("The program is exiting")));
  EXPECT_GT(config_calls_, before);
  EXPECT_FALSE(fs::exists(last_record()));
}

TEST_F(EngineTest, NoEnginePathFailsBeforeAnyRequest) {
  // The cases are a missing key, a number, a boolean and an array; each gets the same not-found
  // error.
  for (const json& path : {json(), json(5), json(true), json::array({"/bin/true"})}) {
    if (path.is_null()) {
      engine_store().remove("path");
    } else {
      set_engine_path(path);
    }
    EXPECT_EQ(run(), CommandResult(std::unexpected("Не найден путь к движку"))) << path;
  }
  // The path check comes before any config or plugin request.
  EXPECT_EQ(config_calls_, 0);
  EXPECT_EQ(plugin_calls_, 0);

  // A store that cannot be opened passes its own error text through unchanged.
  app_->store_error = "cannot open the store";
  EXPECT_EQ(run(), CommandResult(std::unexpected("cannot open the store")));
}

TEST_F(EngineTest, AFailedStartLeavesTheTrackedEngineInPlace) {
  Standin* engine = start();
  ASSERT_NE(engine, nullptr);
  // The failing paths are a missing file, a file without execute permission and a directory. Each
  // spawn error carries the OS error text, and the tracked engine stays running after every one.
  const fs::path not_executable = home_->root() / "Engine.exe";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  const std::pair<std::string, std::string> cases[] = {
      {(home_->root() / "missing" / "Engine.exe").string(),
       "No such file or directory (os error 2)"},
      {not_executable.string(), "Permission denied (os error 13)"},
      {home_->root().string(), "Permission denied (os error 13)"},
  };
  for (const auto& [path, error] : cases) {
    set_engine_path(path);
    EXPECT_EQ(run(), CommandResult(std::unexpected(error))) << path;
    EXPECT_EQ(status(), json({{"running", true}, {"message", "running"}}));
  }
  EXPECT_EQ(*stop_engine(), "Engine остановлен");
  EXPECT_TRUE(engine->tree_ended());
}

TEST_F(EngineTest, ErrorsOfTheServerSideCommandsPassUnchanged) {
  // The config request comes first, so its failure means the plugins are never asked for.
  config_error_ = "Access token not found";
  EXPECT_EQ(run(), CommandResult(std::unexpected("Access token not found")));
  EXPECT_EQ(plugin_calls_, 0);

  config_error_.reset();
  plugins_error_ = "error sending request for url (https://api.localhost/nuvo/plugins)";
  EXPECT_EQ(run(), CommandResult(std::unexpected(*plugins_error_)));

  plugins_error_.reset();
  // A string that is not valid UTF-8 makes serializing the plugin list fail before anything is
  // spawned.
  plugins_ = json::array({std::string("\xFF\xFE")});
  auto answer = run();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("JSON serialize error: ")) << answer.error();
  EXPECT_NE(answer.error().find("invalid UTF-8"), std::string::npos) << answer.error();

  // None of these started anything.
  EXPECT_EQ(status(), json({{"running", false}, {"message", "not running"}}));
  // No record file means no engine was spawned by any of these runs.
  EXPECT_TRUE(fs::is_empty(records_));
}

TEST_F(EngineTest, InstalledOnlyForJsonTrue) {
  // Only the JSON value true counts as installed; the string "true", 1, null and a nested object
  // all give false.
  const std::pair<std::optional<json>, bool> cases[] = {
      {std::nullopt, false},
      {json(true), true},
      {json("true"), false},
      {json(1), false},
      {json(false), false},
      {json(nullptr), false},
      {json::object({{"is_installed", true}}), false},
  };
  for (const auto& [value, installed] : cases) {
    if (value) {
      engine_store().set("is_installed", *value);
    } else {
      engine_store().remove("is_installed");
    }
    EXPECT_EQ(engine_is_installed(*app_), installed) << (value ? value->dump() : "missing");
  }
  engine_store().set("is_installed", true);
  // A store that cannot be opened gives false rather than an error.
  app_->store_error = "cannot open the store";
  EXPECT_FALSE(engine_is_installed(*app_));
}

// The four commands as the page reaches them through the command table.
TEST_F(EngineTest, CommandTableEntries) {
  // The result lives in a shared_ptr because the resolver keeps its own copy. The main loop is
  // pumped for up to 10s until the resolver has filled it in, and a missing answer becomes "no
  // answer".
  const auto call = [this](const std::string& command, json args = json::object()) {
    auto result = std::make_shared<std::optional<CommandResult>>();
    shell::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.origin = std::string(kLocalPageOrigin);
    invoke.app = app_.get();
    invoke.resolver = shell::Resolver([result](const CommandResult& r) { *result = r; });
    EXPECT_TRUE(dispatch_command(invoke)) << command;
    EXPECT_TRUE(shell::run_main_until([&] { return result->has_value(); }, 10s)) << command;
    return result->value_or(CommandResult(std::unexpected("no answer")));
  };
  engine_store().set("is_installed", true);
  EXPECT_EQ(call("engine_is_installed"), CommandResult(json(true)));
  // Status answers as ordered_json, running first and message second.
  EXPECT_EQ(
      call("engine_status"),
      CommandResult(nlohmann::ordered_json({{"running", false}, {"message", "not running"}})));
  EXPECT_EQ(call("stop_engine"), CommandResult(json("Engine не запущен")));
  engine_store().remove("path");
  EXPECT_EQ(call("run_engine", {{"options", json::object()}}),
            CommandResult(std::unexpected("Не найден путь к движку")));
}

}  // namespace
}  // namespace nuvo
