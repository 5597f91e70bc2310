// get_news through the whole road, in the real window: the local page invokes it over the bridge,
// the dispatcher runs it, and the program asks the stand-in of the maker's servers over HTTPS at
// the build's own API address (which points at loopback by default).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nuvo::e2e
