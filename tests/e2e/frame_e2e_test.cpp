// The page's frame in the real window against the stand-in of the maker's servers: the sign-in
// modal, the sign-in through the default browser and the program's own link, the user menu, the
// engine control with its progress panel, the title bar's buttons and drag region, and what the
// web view trusts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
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

// The port of a loopback "host:port" setting; none for any other host.
std::optional<int> loopback_port_of(std::string_view host) {
  for (std::string_view prefix : {"localhost:", "127.0.0.1:"}) {
    if (!host.starts_with(prefix)) continue;
    host.remove_prefix(prefix.size());
    int port = 0;
    auto [end, error] = std::from_chars(host.data(), host.data() + host.size(), port);
    if (error == std::errc() && end == host.data() + host.size()) return port;
  }
  return std::nullopt;
}

struct StartOptions {
  bool window_manager = false;
  bool trust_standin = true;  // NUVO_WEBVIEW_TRUST_CERT for the web view
  std::string token;          // a clear-text token file left by an earlier version
};

class FrameE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    session_.reset();
  }

  // The stand-in on the build's own API, sign-in and web addresses; a rig with a keyring and a
  // default browser that, like a person, signs in on the stand-in's sign-in page: it fetches the
  // page and opens its nuvo: link, which the desktop hands to the running program.
  void start(StartOptions options = {}) {
    const auto api = loopback_api_port();
    const auto signin = loopback_port_of(settings::signin_host);
    const auto web = loopback_port_of(settings::web_host);
    if (!api || !signin || !web) GTEST_SKIP() << "this build's servers are not on loopback";
    standin::Options on_ports;
    on_ports.ports = {*api, *signin, *web};
    auto server = standin::StandIn::start(on_ports);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    standin::serve_demo_content(*server_);
    standin::serve_sign_in_pages(*server_, *signin, *web);

    auto rig = Rig::start(test_name(), standin_rig_options(*server_, options.trust_standin));
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    auto keyring = start_keyring(*rig_);
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_.emplace(std::move(*keyring));
    install_default_browser(*rig_,
                            "printf '%s\\n' \"$1\" >> '" + opened_file().string() +
                                "'\n"
                                "case \"$1\" in https://" +
                                std::string(settings::signin_host) +
                                "/*)\n"
                                "  link=$(curl -s --cacert '" +
                                server_->ca_file().string() +
                                "' \"$1\" | grep -o 'nuvo://auth?token=[^\"]*' | head -n 1)\n"
                                "  [ -n \"$link\" ] && exec gio open \"$link\";;\n"
                                "esac\n");
    if (options.window_manager) {
      auto wm = start_window_manager(*rig_);
      ASSERT_TRUE(wm) << wm.error();
      window_manager_.emplace(std::move(*wm));
    }
    if (!options.token.empty()) write_clear_token(*rig_, options.token);
    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
    window_ = main_window_id(*rig_);
    ASSERT_FALSE(window_.empty()) << "the main window never showed";
  }

  fs::path opened_file() const { return rig_->home().root() / "opened-urls.txt"; }

  json page(const std::string& script, const json& args = json::array()) {
    return session_->execute(script, args).value_or(json("no answer"));
  }

  // The rendered text of the first element that `css` selects once it shows and has stopped
  // changing; empty when none shows within `timeout`.
  std::string wait_for_text(const std::string& css, std::chrono::milliseconds timeout = 30s) {
    std::string last;
    for (auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      json text = page(
          "const e = document.querySelector(arguments[0]);"
          "return e && e.checkVisibility({opacityProperty: true}) ? e.innerText : '';",
          json::array({css}));
      std::string now = text.is_string() ? text.get<std::string>() : "";
      if (!now.empty() && now == last) return now;
      last = now;
    }
    return {};
  }

  bool modal_shown() {
    return page(
               "const m = document.querySelector('.ant-modal-wrap .ant-modal');"
               "return !!m && m.checkVisibility({opacityProperty: true});") == true;
  }

  std::optional<std::pair<int, int>> centre_of(const std::string& css, const std::string& text) {
    return e2e::centre_of(*session_, css, text);
  }

  void click_at(int x, int y) { e2e::click_at(*rig_, window_, x, y); }

  // Waits for the element and clicks its centre as a person would.
  void click(const std::string& css, const std::string& text = "") {
    ASSERT_TRUE(click_element(*rig_, *session_, window_, css, text))
        << "nothing to click: " << css << " " << text;
  }

  std::unique_ptr<standin::StandIn> server_;
  std::unique_ptr<Rig> rig_;
  std::optional<Process> keyring_;
  std::optional<Process> window_manager_;
  std::optional<WebDriverSession> session_;
  std::string window_;  // the main window's X id, as xdotool prints it
};

TEST_F(FrameE2e, SignsInThroughTheBrowserAndOutInThePage) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Signed out: the modal, which a click on its mask leaves open.
  EXPECT_EQ(wait_for_text(".ant-modal-wrap .ant-modal"),
            "Sign in\nFor your security and the best experience, you need to sign in or register "
            "before using the application.\n\nSign in");
  ASSERT_NO_FATAL_FAILURE(click_at(100, 400));
  ASSERT_NO_FATAL_FAILURE(click_at(600, 760));
  EXPECT_TRUE(modal_shown());

  // "Sign in" opens the sign-in request in the default browser, which signs in on the stand-in's
  // page; its link reaches the program, and the page reloads signed in.
  ASSERT_NO_FATAL_FAILURE(click(".ant-modal button", "Sign in"));
  const std::string opened = wait_for_line(opened_file(), 20s);
  ASSERT_FALSE(opened.empty());
  const std::regex request(
      "https://" + std::string(settings::signin_host) + "/\\?response_type=code&client_id=" +
      std::string(settings::oauth_client_id) + "&redirect_uri=https%3A%2F%2F" +
      std::regex_replace(std::string(settings::web_host), std::regex(":"), "%3A") +
      "%2Fauth&scope=id:profile&state=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
      "[0-9a-f]{12}\n");
  EXPECT_TRUE(std::regex_match(opened, request)) << opened;
  EXPECT_THAT(wait_for_text("[data-testid='user-menu']", 40s), ::testing::HasSubstr("Mira Kovač"));
  EXPECT_FALSE(modal_shown());
  EXPECT_TRUE(fs::exists(data_dir(*rig_) / ".access"));

  // "Logout" forgets the user in the page only: the modal opens, and a reload signs in again.
  ASSERT_NO_FATAL_FAILURE(click("[data-testid='user-menu']"));
  ASSERT_NO_FATAL_FAILURE(click(".ant-popover button", "Logout"));
  EXPECT_TRUE(wait_until([&] { return modal_shown(); }, 10s));
  ASSERT_TRUE(session_->execute("location.reload(); return true;"));
  EXPECT_THAT(wait_for_text("[data-testid='user-menu']", 40s), ::testing::HasSubstr("Mira Kovač"));
  EXPECT_FALSE(modal_shown());
}

TEST_F(FrameE2e, InstallsRunsAndStopsTheEngine) {
  StartOptions options;
  options.token = "tok-frame";
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_NO_FATAL_FAILURE(click("button", "Install latest"));
  // The progress panel shows the install, then the control offers to run the engine.
  EXPECT_FALSE(wait_for_text("[data-testid='progress-panel']", 30s).empty());
  ASSERT_NO_FATAL_FAILURE(click("button", "Run engine"));
  const fs::path engine_log = data_dir(*rig_) / "engine-demo.log";
  EXPECT_TRUE(wait_until([&] { return fs::exists(engine_log); }, 20s))
      << "the engine did not start";
  EXPECT_TRUE(wait_until([&] { return centre_of("button", "Stop engine").has_value(); }, 20s));
  EXPECT_EQ(invoke_from_page(*session_, "engine_status")["answer"]["running"], true);

  ASSERT_NO_FATAL_FAILURE(click("button", "Stop engine"));
  EXPECT_TRUE(wait_until([&] { return centre_of("button", "Run engine").has_value(); }, 20s));
  EXPECT_EQ(invoke_from_page(*session_, "engine_status")["answer"]["running"], false);
}

// The title bar as a person uses it under a window manager: a press on its bare background moves
// the window, a press on the logo does not (nor does it start dragging the picture away).
TEST_F(FrameE2e, APressOnTheBareTitleBarMovesTheWindow) {
  StartOptions options;
  options.window_manager = true;
  options.token = "tok-frame";
  ASSERT_NO_FATAL_FAILURE(start(options));
  EXPECT_THAT(wait_for_text("[data-testid='user-menu']", 40s), ::testing::HasSubstr("Mira Kovač"));

  // A point of the bar where nothing but the bar itself is under the pointer, away from its ends.
  json bare = page(R"JS(
    const bar = document.querySelector('[data-testid="titlebar"]');
    const r = bar.getBoundingClientRect();
    const y = Math.round(r.top + r.height / 2);
    for (let x = Math.round(r.left + r.width / 2); x > r.left; x -= 4)
      if (document.elementFromPoint(x, y) === bar) return [x, y];
    return null;
  )JS");
  ASSERT_TRUE(bare.is_array()) << bare.dump();
  auto logo = centre_of("[data-testid='titlebar'] img", "");
  ASSERT_TRUE(logo);

  auto position = [&] { return run_tool(*rig_, {"xdotool", "getwindowgeometry", window_}); };
  // Press, move in steps as a hand does, release; all in window coordinates.
  auto drag = [&](int x, int y) {
    run_tool(*rig_, {"xdotool", "mousemove", "--window", window_, std::to_string(x),
                     std::to_string(y), "mousedown", "1", "sleep", "0.5", "mousemove_relative",
                     "--", "80", "40", "sleep", "0.3", "mousemove_relative", "--", "40", "20",
                     "sleep", "0.3", "mouseup", "1"});
  };
  const std::string before = position();
  ASSERT_NO_FATAL_FAILURE(drag(logo->first, logo->second));
  EXPECT_EQ(position(), before);
  ASSERT_NO_FATAL_FAILURE(drag(bare[0].get<int>(), bare[1].get<int>()));
  EXPECT_TRUE(wait_until([&] { return position() != before; }, 5s)) << before;
}

// Under a window manager the title bar's minimise button iconifies the window.
TEST_F(FrameE2e, TheMinimiseButtonIconifiesTheWindow) {
  StartOptions options;
  options.window_manager = true;
  options.token = "tok-frame";
  ASSERT_NO_FATAL_FAILURE(start(options));
  EXPECT_THAT(wait_for_text("[data-testid='user-menu']", 40s), ::testing::HasSubstr("Mira Kovač"));
  ASSERT_NO_FATAL_FAILURE(click("button[aria-label='Minimise']"));
  EXPECT_TRUE(wait_until(
      [&] { return invoke_from_page(*session_, "plugin:window|is_minimized")["answer"] == true; },
      10s));
}

// A picture on the stand-in, loaded by the page: only with the trust variable does it load.
TEST_F(FrameE2e, TheWebViewTrustsTheStandInOnlyWhenTold) {
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "told" : "not told");
    session_.reset();
    rig_.reset();
    server_.reset();
    StartOptions options;
    options.trust_standin = trusted;
    ASSERT_NO_FATAL_FAILURE(start(options));
    server_->reply("GET", "/picture.svg",
                   standin::Reply::text("<svg xmlns='http://www.w3.org/2000/svg' width='4' "
                                        "height='4'><rect width='4' height='4'/></svg>",
                                        200, "image/svg+xml"));
    auto loaded = session_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const image = new Image();
      image.onload = () => done('loaded');
      image.onerror = () => done('refused');
      image.src = arguments[0] + '/picture.svg';
    )JS",
                                          json::array({server_->base_url()}));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, trusted ? "loaded" : "refused");
  }
}

}  // namespace
}  // namespace nuvo::e2e
