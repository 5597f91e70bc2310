// get_news through the whole road, in the real window: the local page invokes it over the bridge,
// the dispatcher runs it, and the program asks the stand-in of the maker's servers over HTTPS at
// the build's own API address (which points at loopback by default).
#include <gtest/gtest.h>
#include <sched.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "api_port.hpp"
#include "build_settings.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"
#include "standin/demo.hpp"
#include "standin/hub.hpp"
#include "standin/loopback.hpp"
#include "standin/standin.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class NewsE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    session_.reset();  // the driver closes the program before the stand-in goes
    if (saved_affinity_) ::sched_setaffinity(0, sizeof *saved_affinity_, &*saved_affinity_);
  }

  // Holds this thread, and so the driver and the program it starts, to its first `count`
  // processors, as a machine with that many has.
  void hold_to_processors(int count) {
    cpu_set_t current;
    ASSERT_EQ(::sched_getaffinity(0, sizeof current, &current), 0);
    saved_affinity_ = current;
    cpu_set_t held;
    CPU_ZERO(&held);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
      if (CPU_ISSET(cpu, &current)) {
        CPU_SET(cpu, &held);
        ++kept;
      }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof held, &held), 0);
  }

  // 40 calls that wait for ever on a server that never answers, then an asynchronous call to a
  // good route and a synchronous one: both answer at once.
  void stalled_calls_leave_the_others_their_answers() {
    standin::SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    standin::serve_engine_hub(
        *server_, "stall",
        {{"url", "https://127.0.0.1:" + std::to_string(silent.port()) + "/engine.zip"}});
    auto stalled = session_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.__stalled = 0;
      for (let i = 0; i < 40; i++)
        window.__NUVO_IPC__.invoke("engine_install", {id: "stall"})
          .finally(() => { window.__stalled += 1; });
      done(true);
    )JS");
    ASSERT_TRUE(stalled) << stalled.error();
    // Every one of them is in its own task, waiting on the silent server.
    ASSERT_TRUE(silent.wait_for_connections(40, 60s));

    auto answered = session_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const started = performance.now();
      const timed = (call) => Promise.race([
        call.then(() => performance.now() - started, (e) => "rejected: " + String(e)),
        new Promise((settle) => setTimeout(() => settle("no answer"), 5000))]);
      Promise.all([timed(window.__NUVO_IPC__.invoke("get_news", {})),
                   timed(window.__NUVO_IPC__.invoke("engine_status", {}))])
        .then(([news, status]) => done({news, status, stalled: window.__stalled}));
    )JS");
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_TRUE((*answered)["news"].is_number()) << answered->dump();
    EXPECT_TRUE((*answered)["status"].is_number()) << answered->dump();
    EXPECT_EQ((*answered)["stalled"], 0) << answered->dump();
  }

  // The processors the program's window belongs to may run on.
  int program_processors() {
    auto window = rig_->x().wait_for_window_titled("Nuvo Manager", 10s);
    if (!window) return 0;
    const auto pid = rig_->x().window_pid(*window);
    cpu_set_t set;
    if (!pid || ::sched_getaffinity(*pid, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
  }

  // The stand-in on the build's API port with its demo content, and the program signed in.
  void start() {
    const auto port = loopback_api_port();
    if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
    auto server = demo_standin_on(*port);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);

    auto rig = Rig::start(test_name(), standin_rig_options(*server_, false));
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    // Signed in: a clear-text token file, as an earlier version wrote it.
    write_clear_token(*rig_, "tok-e2e");

    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
    ASSERT_TRUE(session_->set_timeouts(30000, std::nullopt, std::nullopt));
  }

  std::unique_ptr<standin::StandIn> server_;
  std::unique_ptr<Rig> rig_;
  std::optional<WebDriverSession> session_;
  std::optional<cpu_set_t> saved_affinity_;
};

TEST_F(NewsE2e, TheLocalPageGetsTheStandInsNewsThroughTheBridge) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  const json outcome = invoke_from_page(*session_, "get_news");
  ASSERT_TRUE(outcome.contains("answer")) << outcome.dump();

  const json& news = outcome["answer"];
  const json expected = standin::demo_news("https://localhost:" + std::to_string(server_->port()));
  ASSERT_EQ(news.size(), expected.size()) << news.dump();
  for (std::size_t i = 0; i < news.size(); ++i) {
    EXPECT_EQ(news[i]["id"], expected[i]["id"]);
    EXPECT_EQ(news[i]["title"], expected[i]["title"]);
    EXPECT_EQ(news[i]["tags"], expected[i]["tags"]);
    ASSERT_EQ(news[i]["actions"].size(), expected[i]["actions"].size());
    for (const auto& action : news[i]["actions"]) {
      // Every member of a NewsAction is there; the absent ones as null.
      EXPECT_EQ(action.size(), 6u) << action.dump();
      for (const char* key : {"type", "action", "label", "style", "version", "url"})
        EXPECT_TRUE(action.contains(key)) << key;
    }
  }

  auto asked = server_->requests_to("/nuvo/news/get");
  ASSERT_FALSE(asked.empty());
  for (const auto& request : asked) {
    EXPECT_EQ(request.header("authorization"), "Bearer tok-e2e");
    EXPECT_EQ(request.header("x-device-os"), "linux");
  }
}

TEST_F(NewsE2e, SynchronousCommandsAnswerWhileAnAsynchronousOneWaits) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  server_->reply("GET", "/nuvo/news/get", standin::Reply::never());
  auto outcome = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    let newsSettled = false;
    window.__NUVO_IPC__.invoke("get_news", {}).finally(() => { newsSettled = true; });
    Promise.all([window.__NUVO_IPC__.invoke("get_client_id", {}),
                 window.__NUVO_IPC__.invoke("engine_status", {})])
      .then(([id, status]) => done({id, status, newsSettled}), (e) => done({failed: String(e)}));
  )JS");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["newsSettled"], false) << outcome->dump();
  EXPECT_EQ((*outcome)["id"].get<std::string>().size(), 36u) << outcome->dump();
  EXPECT_EQ((*outcome)["status"], json({{"message", "not running"}, {"running", false}}));
  server_->drop_held();
}

TEST_F(NewsE2e, FortyStalledCallsLeaveTheOthersTheirAnswers) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  stalled_calls_leave_the_others_their_answers();
}

// The program on two processors, where a pool sized by them would have had four workers.
TEST_F(NewsE2e, FortyStalledCallsLeaveTheOthersTheirAnswersOnTwoProcessors) {
  hold_to_processors(2);
  if (HasFatalFailure()) return;
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_LE(program_processors(), 2);
  EXPECT_GE(program_processors(), 1);
  stalled_calls_leave_the_others_their_answers();
}

}  // namespace
}  // namespace nuvo::e2e
