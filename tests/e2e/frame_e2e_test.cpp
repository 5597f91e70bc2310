// The page's frame in the real window against the stand-in of the maker's servers: the sign-in
// modal and the sign-in through the browser and the program's own link, the user menu, the engine
// control with its progress panel, and the title bar's buttons and drag region.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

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
namespace fs = std::filesystem;

class FrameE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    session_.reset();
  }

  void start() {
    const auto port = loopback_api_port();
    if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
    auto server = demo_standin_on(*port);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    RigOptions options;
    options.with_driver = true;
    options.driver_env = {{"SSL_CERT_FILE", server_->ca_file().string()}};
    auto rig = Rig::start(test_name(), options);
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
  }

  json page(const std::string& script) {
    return session_->execute(script).value_or(json("no answer"));
  }

  // The rendered text of the first element that `css` selects, once it is shown and its text has
  // stopped changing; empty when none shows within `timeout`.
  std::string wait_for_text(const std::string& css, std::chrono::milliseconds timeout) {
    std::string last;
    for (auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      json text =
          session_
              ->execute(
                  "const e = document.querySelector(arguments[0]);"
                  "return e && e.checkVisibility({opacityProperty: true}) ? e.innerText : '';",
                  json::array({css}))
              .value_or(json(""));
      std::string now = text.is_string() ? text.get<std::string>() : "";
      if (!now.empty() && now == last) return now;
      last = now;
    }
    return {};
  }

  // Runs a tool in the rig's environment and waits for it.
  void run(const std::vector<std::string>& argv) {
    SpawnSpec spec;
    spec.argv = argv;
    spec.env = rig_->environment();
    spec.stdout_path = rig_->home().logs() / "tool.out";
    spec.stderr_path = rig_->home().logs() / "tool.err";
    auto tool = Process::spawn(spec);
    ASSERT_TRUE(tool) << tool.error();
    ASSERT_TRUE(tool->wait_for(20s));
  }

  // A real click of the primary button at a point of the window.
  void click_at(WindowId window, int x, int y) {
    auto at = rig_->x().geometry(window);
    ASSERT_TRUE(at) << at.error();
    run({"xdotool", "mousemove", std::to_string(at->x + x), std::to_string(at->y + y), "click",
         "1"});
  }

  std::unique_ptr<standin::StandIn> server_;
  std::unique_ptr<Rig> rig_;
  std::optional<WebDriverSession> session_;
};

TEST_F(FrameE2e, ASignedOutStartShowsTheSignInModalThatAClickOnItsMaskLeavesOpen) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(wait_for_text(".ant-modal-wrap .ant-modal", 30s),
            "Sign in\nFor your security and the best experience, you need to sign in or register "
            "before using the application.\n\nSign in");
  // A real click on the mask, far from the dialog.
  auto window = rig_->x().wait_for_window_titled("Nuvo Manager", 10s);
  ASSERT_TRUE(window) << window.error();
  ASSERT_NO_FATAL_FAILURE(click_at(*window, 600, 760));
  ASSERT_NO_FATAL_FAILURE(click_at(*window, 100, 400));
  EXPECT_EQ(page("const w = document.querySelector('.ant-modal-wrap');"
                 "return !!w && getComputedStyle(w).display !== 'none';"),
            true);
}

}  // namespace
}  // namespace nuvo::e2e
