// Which pages may call the program's own commands: the local page only. A frame of another
// origin inside the local page, and a remote page in a second window, are refused before the
// command runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "e2e/rig.hpp"
#include "e2e_support.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// A page that asks for the token and reports what it got: to its parent frame and to the server.
constexpr const char* kAskingPage = R"HTML(<!doctype html><html><body><script>
  function report(result) {
    if (window.parent !== window) window.parent.postMessage(result, "*");
    fetch("/report", { method: "POST", body: JSON.stringify(result) });
  }
  window.__NUVO_IPC__.invoke("get_access_token").then(
    (v) => report({ answer: v }), (e) => report({ rejected: e }));
</script></body></html>)HTML";

// Serves the asking page from a loopback HTTP server and collects what it reports. It also starts
// the rig with a driver, writes the token and opens a session on the main page.
class AclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/asking.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kAskingPage, "text/html");
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Reports arrive on the server thread, so they are stored under the mutex. Parsing with
      // exceptions off keeps malformed JSON from throwing there.
      reports_.push_back(json::parse(req.body, nullptr, false));
      res.status = 204;
    });
    // Binding first yields the port before listening starts, so `url()` works as soon as SetUp
    // returns. `listen_after_bind` blocks, which is why it runs on its own thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });

    RigOptions options;
    options.with_driver = true;
    auto rig = Rig::start(test_name(), options);
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    // A clear-text token as an earlier version left it: a refused call must not reveal it.
    write_clear_token(*rig_, "secret-token");

    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
  }

  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    session_.reset();
    // Stopping the server must come before the join, because `listen_after_bind` does not return
    // until it is stopped.
    server_.stop();
    if (server_thread_.joinable()) server_thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Polls every 20 ms for up to 20 s. It returns a copy of the first report taken under the lock,
  // or nullopt.
  std::optional<json> wait_for_report() {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      std::lock_guard lock(mutex_);
      if (!reports_.empty()) return reports_.front();
    }
    return std::nullopt;
  }

  httplib::Server server_;
  std::thread server_thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<json> reports_;
  std::unique_ptr<Rig> rig_;
  std::optional<WebDriverSession> session_;
};

TEST_F(AclTest, TheLocalPageIsAnswered) {
  EXPECT_EQ(invoke_from_page(*session_, "get_access_token"), json({{"answer", "secret-token"}}));
}

TEST_F(AclTest, AFrameOfAnotherOriginInsideTheLocalPageIsRefused) {
  // The frame's origin is the test server's, not the local page's. The script finishes with the
  // first message the frame posts to its parent.
  auto answer = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.addEventListener("message", (e) => done(e.data), { once: true });
    const frame = document.createElement("iframe");
    frame.src = arguments[0];
    document.body.appendChild(frame);
  )JS",
                                        json::array({url("/asking.html")}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json({{"rejected", "Command get_access_token not allowed by ACL"}}));
}

TEST_F(AclTest, ARemotePageInAPluginWindowIsRefused) {
  // The remote page opens in its own window with no parent frame, so only its POST to /report
  // carries the result, hence `wait_for_report`.
  auto opened = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__NUVO_IPC__.invoke("plugin:webview|create_webview_window",
                               { options: { label: "plugin-acl", url: arguments[0],
                                            title: "Plugin", width: 400, height: 300 } })
      .then(() => done("opened"), (e) => done({rejected: e}));
  )JS",
                                        json::array({url("/asking.html")}));
  ASSERT_TRUE(opened) << opened.error();
  // Opening the window must succeed, so that the refusal checked below comes from the token call
  // itself.
  ASSERT_EQ(*opened, "opened");
  auto report = wait_for_report();
  ASSERT_TRUE(report) << "the remote page never reported";
  EXPECT_EQ(*report, json({{"rejected", "Command get_access_token not allowed by ACL"}}));
}

}  // namespace
}  // namespace nuvo::e2e
