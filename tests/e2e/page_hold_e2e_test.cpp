// The page under bad data and stray navigations, in the real window against the stand-in of the
// maker's servers: malformed news and plugin records leave the window with its title bar, whose
// close button ends the program (signed in, and signed out under the sign-in modal's mask); and
// links, scripts and new-window requests of the main window reach the default browser while the
// window keeps showing the program's own page.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "api_port.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"
#include "engine/standin.hpp"
#include "standin/demo.hpp"
#include "standin/standin.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class PageHoldE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    session_.reset();
  }

  void start(const std::string& token, standin::DemoRecords records) {
    const auto port = loopback_api_port();
    if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
    auto server = demo_standin_on(*port, std::nullopt, records);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    auto rig = Rig::start(test_name(), standin_rig_options(*server_, true));
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    install_default_browser(*rig_, "printf '%s\\n' \"$1\" >> '" + opened_file().string() + "'\n");
    if (!token.empty()) write_clear_token(*rig_, token);
    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
    window_ = main_window_id(*rig_);
    ASSERT_FALSE(window_.empty()) << "the main window never showed";
  }

  std::string base() const { return "https://localhost:" + std::to_string(server_->port()); }
  fs::path opened_file() const { return rig_->home().root() / "opened-urls.txt"; }

  json page(const std::string& script, const json& args = json::array()) {
    return session_->execute(script, args).value_or(json("no answer"));
  }

  // The visible text of the first match of `css` once it shows and stops changing; empty when
  // it never does.
  std::string text_of(const std::string& css, std::chrono::milliseconds timeout = 30s) {
    std::string last;
    for (auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      json text = page(
          "const e = document.querySelector(arguments[0]);"
          "return e && e.checkVisibility({opacityProperty: true}) ? e.innerText.trim() : '';",
          json::array({css}));
      std::string now = text.is_string() ? text.get<std::string>() : "";
      if (!now.empty() && now == last) return now;
      last = now;
    }
    return {};
  }

  void click(const std::string& css, const std::string& text = "") {
    ASSERT_TRUE(click_element(*rig_, *session_, window_, css, text))
        << "nothing to click: " << css << " " << text;
  }

  // The program's page is what the window shows: its address and its frame.
  json shows_local_page() {
    return page(
        "return [location.origin, !!document.querySelector('#root [data-testid=\"frame\"]')];");
  }

  void open_plugin(const std::string& tab, const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(
        click(".main-plugins-tabs [data-node-key='" + tab + "'] .ant-tabs-tab-btn"));
    ASSERT_NO_FATAL_FAILURE(click("button[aria-label='Open " + name + "']"));
  }

  void close_drawer() {
    ASSERT_NO_FATAL_FAILURE(click(".plugin-drawer .ant-drawer-close"));
    EXPECT_TRUE(wait_until(
        [&] {
          return page("return !document.querySelector('.plugin-drawer.ant-drawer-open');") == true;
        },
        10s));
  }

  // A real click on the title bar's close button ends the program.
  void close_by_the_title_bar() {
    auto window = rig_->x().wait_for_window_titled("Nuvo Manager", 10s);
    ASSERT_TRUE(window) << window.error();
    const auto pid = rig_->x().window_pid(*window);
    ASSERT_TRUE(pid);
    const engine_test::Watched program(*pid);
    ASSERT_NO_FATAL_FAILURE(click("[data-testid='titlebar'] button[aria-label='Close']"));
    EXPECT_TRUE(program.wait_ended(30s)) << "the close button did not end the program";
  }

  std::unique_ptr<standin::StandIn> server_;
  std::unique_ptr<Rig> rig_;
  std::optional<WebDriverSession> session_;
  std::string window_;
};

TEST_F(PageHoldE2e, MalformedRecordsKeepTheWindowAndItsCloseButton) {
  ASSERT_NO_FATAL_FAILURE(start("tok-hold", standin::DemoRecords::malformed));
  // The news reply does not fit the news records, so the command fails and the list is empty.
  EXPECT_EQ(text_of(".main-content [role='tabpanel'][aria-hidden='false']"), "No data");

  // An "authorization" plugin without its settings: its description, no connect button.
  ASSERT_NO_FATAL_FAILURE(open_plugin("marketplace", "Half-listed"));
  EXPECT_EQ(text_of(".plugin-drawer .ant-drawer-title"), "Half-listed by Careless Co");
  EXPECT_EQ(text_of(".plugin-info h1"), "Half-listed");
  EXPECT_EQ(page("return document.querySelectorAll('.plugin-drawer .plugin-connect-button, "
                 ".plugin-drawer [data-testid=\"region-failed\"]').length;"),
            0);
  ASSERT_NO_FATAL_FAILURE(close_drawer());

  // A connected plugin whose release has no settings: an empty body without header buttons.
  ASSERT_NO_FATAL_FAILURE(open_plugin("installed", "Bare release"));
  EXPECT_EQ(text_of(".plugin-drawer .ant-drawer-title"), "Bare release by Careless Co");
  EXPECT_EQ(
      page("const b = document.querySelector('.plugin-drawer [data-testid=\"plugin-connected\"]');"
           "return [!!b && b.textContent, document.querySelectorAll('.plugin-drawer-extra "
           "button').length];"),
      json::array({"", 0}));
  ASSERT_NO_FATAL_FAILURE(close_drawer());

  EXPECT_EQ(page("return document.querySelectorAll('[data-testid=\"region-failed\"]').length;"), 0);
  ASSERT_NO_FATAL_FAILURE(close_by_the_title_bar());
}

// Signed out, the sign-in modal's mask covers the page but not the title bar: a press on the bar
// reaches the bar (its drag region) and its close button ends the program.
TEST_F(PageHoldE2e, SignedOutTheTitleBarStandsAboveTheSignInMask) {
  ASSERT_NO_FATAL_FAILURE(start("", standin::DemoRecords::sound));
  EXPECT_FALSE(text_of(".ant-modal-wrap .ant-modal").empty());
  EXPECT_EQ(page(R"JS(
    const bar = document.querySelector('[data-testid="titlebar"]');
    const r = bar.getBoundingClientRect();
    const y = Math.round(r.top + r.height / 2);
    for (let x = Math.round(r.left + r.width / 2); x > r.left; x -= 4)
      if (document.elementFromPoint(x, y) === bar) return true;
    return false;
  )JS"),
            true);
  ASSERT_NO_FATAL_FAILURE(close_by_the_title_bar());
}

// Every way out of the main window ends in the default browser, and the window keeps the page.
TEST_F(PageHoldE2e, LinksAndNewWindowsOfTheMainWindowGoToTheDefaultBrowser) {
  ASSERT_NO_FATAL_FAILURE(start("tok-hold", standin::DemoRecords::sound));
  const json local = json::array({"app://localhost", true});
  ASSERT_EQ(shows_local_page(), local);
  // A probe the page itself never draws: a link and a button that opens a window, both clicked
  // as a person would, so the click counts as the user's.
  page(R"JS(
    const at = 'position:fixed;left:420px;z-index:5000;background:#fff;color:#000;padding:8px;';
    document.body.insertAdjacentHTML('beforeend',
      `<a id="probe-link" style="${at}top:300px" href="${arguments[0]}/site/probe/link">link</a>` +
      `<button id="probe-window" style="${at}top:360px">window</button>`);
    document.getElementById('probe-window').onclick =
      () => window.open(arguments[0] + '/site/probe/window');
  )JS",
       json::array({base()}));

  struct Case {
    const char* way;
    std::function<void()> act;
    std::string url;
  };
  const Case cases[] = {
      {"a link of the page", [&] { click("#probe-link"); }, base() + "/site/probe/link"},
      {"a new window", [&] { click("#probe-window"); }, base() + "/site/probe/window"},
      {"a script",
       [&] {
         page("setTimeout(() => { location.href = arguments[0]; }, 0);",
              json::array({base() + "/site/probe/script"}));
       },
       base() + "/site/probe/script"},
      {"a link in a plugin's description",
       [&] {
         open_plugin("marketplace", "Notes");
         click(".plugin-info a", "More about Notes");
       },
       base() + "/site/plugins/notes"},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    ASSERT_NO_FATAL_FAILURE(c.act());
    expected += c.url + "\n";
    std::string opened;
    EXPECT_TRUE(wait_until([&] { return (opened = read_text(opened_file())) == expected; }, 20s))
        << opened;
    EXPECT_EQ(shows_local_page(), local);
  }
  // The drawer is still the page's own, with the plugin it showed.
  EXPECT_EQ(text_of(".plugin-drawer .ant-drawer-title"), "Notes by Vantoro");
}

}  // namespace
}  // namespace nuvo::e2e
