// The plugin panel and its drawer in the real window, against the stand-in of the maker's servers
// with its demo plugins (one per connect mode, each with its own page served over HTTPS): the
// lists signed out and in, the sanitised description, the install, the plugin's page in the
// drawer's frame and its message, the plugin's own window, the direct connect, and the
// authorization through the default browser and the program's link; and the sizes the window's
// regions take on screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "api_port.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"
#include "standin/plugins.hpp"
#include "standin/standin.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class PluginPanelE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    session_.reset();
  }

  void start(const std::string& token) {
    const auto port = loopback_api_port();
    if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
    auto server = demo_standin_on(*port);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    auto rig = Rig::start(test_name(), standin_rig_options(*server_, true));
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    install_browser();
    if (!token.empty()) write_clear_token(*rig_, token);
    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
    window_ = main_window_id(*rig_);
    ASSERT_FALSE(window_.empty()) << "the main window never showed";
  }

  // The default browser: records every URL it is asked to open; on the demo's authorization
  // page it presses "Allow" as a user would and keeps the program's link that the page hands
  // back, for the test to launch.
  void install_browser() {
    install_default_browser(
        *rig_, "printf '%s\\n' \"$1\" >> '" + opened_file().string() + "'\ncase \"$1\" in " +
                   base() + "/site/plugins/authorize*)\n  curl -s --cacert '" +
                   server_->ca_file().string() + "' '" + base() +
                   "/site/plugins/allow' | grep -o 'nuvo://connect[^'\"'\"']*' > '" +
                   link_file().string() + "';;\nesac\n");
  }

  // Where the demo's plugin pages and authorization server live (the API host).
  std::string base() const { return "https://localhost:" + std::to_string(server_->port()); }

  fs::path opened_file() const { return rig_->home().root() / "opened-urls.txt"; }
  fs::path link_file() const { return rig_->home().root() / "connect-link.txt"; }

  json page(const std::string& script, const json& args = json::array()) {
    return session_->execute(script, args).value_or(json("no answer"));
  }

  // Polls `script` until it answers something truthy (not false, null, 0 or ""); the last answer.
  json wait_for(const std::string& script, const json& args = json::array(),
                std::chrono::milliseconds timeout = 30s) {
    json now;
    for (auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      now = page(script, args);
      if (!(now.is_null() || now == false || now == 0 || now == "")) return now;
    }
    return now;
  }

  // The visible text of the first match of `css`, once it shows; empty when it never does.
  std::string text_of(const std::string& css, std::chrono::milliseconds timeout = 30s) {
    json text = wait_for(
        "const e = document.querySelector(arguments[0]);"
        "return e && e.checkVisibility() ? e.innerText.trim() : '';",
        json::array({css}), timeout);
    return text.is_string() ? text.get<std::string>() : "";
  }

  // Clicks the element's centre as a person would, once it shows and stands still.
  void click(const std::string& css, const std::string& text = "") {
    ASSERT_TRUE(click_element(*rig_, *session_, window_, css, text))
        << "nothing to click: " << css << " " << text;
  }

  void show_tab(const std::string& key) {
    ASSERT_NO_FATAL_FAILURE(
        click(".main-plugins-tabs [data-node-key='" + key + "'] .ant-tabs-tab-btn"));
    EXPECT_TRUE(wait_for("return !!document.querySelector(`.main-plugins-tabs "
                         "[data-node-key='${arguments[0]}'].ant-tabs-tab-active`);",
                         json::array({key})) == true);
  }

  // Clicks, inside the drawer's frame, the plugin page's element that `css` selects.
  void click_in_frame(const std::string& css) {
    json corner = wait_for(
        "const f = document.querySelector('.plugin-drawer iframe');"
        "if (!f) return null; const r = f.getBoundingClientRect();"
        "return [Math.round(r.left), Math.round(r.top)];");
    ASSERT_TRUE(corner.is_array()) << "no frame in the drawer";
    auto frame = session_->find_element(".plugin-drawer iframe");
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(session_->switch_to_frame(*frame));
    const bool clicked = click_element(*rig_, *session_, window_, css, "",
                                       {corner[0].get<int>(), corner[1].get<int>()});
    ASSERT_TRUE(session_->switch_to_parent_frame());
    ASSERT_TRUE(clicked) << "nothing to click in the frame: " << css;
  }

  std::string drawer_title() { return text_of(".plugin-drawer .ant-drawer-title"); }

  // The frame's address in the drawer once it is set.
  std::string frame_address() {
    json src = wait_for(
        "const f = document.querySelector('.plugin-drawer iframe');"
        "return f ? f.getAttribute('src') : '';");
    return src.is_string() ? src.get<std::string>() : "";
  }

  std::string notices() {
    json text = page(
        "return [...document.querySelectorAll('.ant-message-notice')]"
        ".map((n) => n.innerText.trim()).join('|');");
    return text.is_string() ? text.get<std::string>() : "";
  }

  std::unique_ptr<standin::StandIn> server_;
  std::unique_ptr<Rig> rig_;
  std::optional<WebDriverSession> session_;
  std::string window_;  // the main window's X id, as xdotool prints it
};

TEST_F(PluginPanelE2e, SignedOutBothTabsShowNoDataAndNoNotice) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const std::string pane = ".main-plugins-tabs [role='tabpanel'][aria-hidden='false']";
  EXPECT_EQ(text_of(pane), "No data");
  // The sign-in modal covers the page, so the other tab is shown by script.
  page(
      "document.querySelector(`.main-plugins-tabs [data-node-key='marketplace'] "
      ".ant-tabs-tab-btn`).click();");
  EXPECT_TRUE(wait_for("return !!document.querySelector(`.main-plugins-tabs "
                       "[data-node-key='marketplace'].ant-tabs-tab-active`);") == true);
  EXPECT_EQ(text_of(pane), "No data");
  EXPECT_EQ(notices(), "");
}

TEST_F(PluginPanelE2e, InstallsAPluginAndShowsItsPageWhichPostsANoticeAndOpensItsOwnWindow) {
  ASSERT_NO_FATAL_FAILURE(start("tok-e2e"));
  ASSERT_NO_FATAL_FAILURE(show_tab("marketplace"));
  ASSERT_NO_FATAL_FAILURE(click("button[aria-label='Open Notes']"));
  EXPECT_EQ(drawer_title(), "Notes by Vantoro");

  // The description is shown without its script and event attribute, which never ran.
  EXPECT_EQ(text_of(".plugin-info h1"), "Notes");
  EXPECT_EQ(text_of(".plugin-info h2"), "What it does");
  EXPECT_EQ(page("const i = document.querySelector('.plugin-info');"
                 "return [i.querySelectorAll('script').length, i.querySelector('img')"
                 ".hasAttribute('onerror'), 'nuvoInfoScriptRan' in window,"
                 " 'nuvoInfoEventRan' in window];"),
            json::array({0, false, false, false}));

  ASSERT_NO_FATAL_FAILURE(click(".plugin-connect-button", "Download & Install 1.3.0"));
  // The install's progress shows in the progress panel.
  EXPECT_FALSE(text_of("[data-testid='progress-panel']").empty());
  const std::string address = frame_address();
  EXPECT_EQ(address,
            base() + "/plugin-pages/demo-notes/?token=tok-e2e&clientId=" +
                page("return window.__NUVO_IPC__.invoke('get_client_id');").get<std::string>());
  EXPECT_EQ(drawer_title(), "Notes by Vantoro");
  EXPECT_TRUE(fs::is_regular_file(data_dir(*rig_) / "plugins/demo/notes/notes/index.html"));

  // The plugin's page, loaded over HTTPS from the stand-in, says hello through its frame.
  ASSERT_NO_FATAL_FAILURE(click_in_frame("#hello"));
  EXPECT_EQ(wait_for("return [...document.querySelectorAll('.ant-message-notice')]"
                     ".map((n) => n.innerText.trim()).join('|');"),
            "Hello from Notes");

  // The external-link button opens the plugin's own window, whose remote page the program
  // refuses the token.
  ASSERT_NO_FATAL_FAILURE(click("button[aria-label='Open in a window']"));
  EXPECT_EQ(wait_for("return window.__NUVO_IPC__.invoke('plugin:webview|get_all_webviews')"
                     ".then((all) => all.some((w) => w.label === 'plugin-demo-notes'));"),
            true);
  std::vector<standin::RecordedRequest> reports;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       reports.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(50ms))
    reports = server_->requests_to("/plugin-pages/demo-notes/report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].query,
            "getAccessToken=refused%3A+Command+get_access_token+not+allowed+by+ACL");
  // A second press asks for a second window of the same label, which the shell refuses; the
  // page shows nothing. (The new window came up over the main one, which a person raises first.)
  const std::string before = notices();
  run_tool(*rig_, {"xdotool", "windowraise", window_});
  ASSERT_NO_FATAL_FAILURE(click("button[aria-label='Open in a window']"));
  EXPECT_EQ(page("return window.__NUVO_IPC__.invoke('plugin:webview|get_all_webviews')"
                 ".then((all) => all.filter((w) => w.label === 'plugin-demo-notes').length);"),
            1);
  EXPECT_EQ(notices(), before);
}

TEST_F(PluginPanelE2e, TheConnectModesButtonConnects) {
  ASSERT_NO_FATAL_FAILURE(start("tok-e2e"));
  ASSERT_NO_FATAL_FAILURE(show_tab("marketplace"));
  ASSERT_NO_FATAL_FAILURE(click("button[aria-label='Open Weather']"));
  EXPECT_EQ(drawer_title(), "Weather by Skyline");
  ASSERT_NO_FATAL_FAILURE(click(".plugin-connect-button", "Connect"));
  EXPECT_TRUE(
      frame_address().starts_with(base() + "/plugin-pages/demo-weather/?token=tok-e2e&clientId="));
  // The installed list now holds it, switched on.
  ASSERT_NO_FATAL_FAILURE(click(".plugin-drawer .ant-drawer-close"));
  ASSERT_NO_FATAL_FAILURE(show_tab("installed"));
  EXPECT_EQ(text_of(".main-plugins-tabs [role='tabpanel'][aria-hidden='false'] "
                    "[data-plugin-id='demo-weather'] .plugin-row-start > span"),
            "Weather");
  EXPECT_EQ(page("return document.querySelector(`[data-plugin-id='demo-weather'] "
                 "[role='switch']`).getAttribute('aria-checked');"),
            "true");
}

TEST_F(PluginPanelE2e, TheAuthorizationGoesThroughTheBrowserAndTheProgramsLink) {
  ASSERT_NO_FATAL_FAILURE(start("tok-e2e"));
  ASSERT_NO_FATAL_FAILURE(show_tab("marketplace"));
  ASSERT_NO_FATAL_FAILURE(click("button[aria-label='Open Calendra']"));
  EXPECT_EQ(text_of(".plugin-connect-button"), "Connect with Calendra");
  EXPECT_EQ(page("return document.querySelector('.plugin-connect-button img').alt;"),
            "Calendra logo");
  ASSERT_NO_FATAL_FAILURE(click(".plugin-connect-button", "Connect with Calendra"));

  const std::string opened = wait_for_line(opened_file(), 20s);
  ASSERT_FALSE(opened.empty());
  const std::string prefix = base() +
                             "/site/plugins/authorize?response_type=code&client_id=calendra-nuvo"
                             "&redirect_uri=" +
                             base() +
                             "/site/plugins/connected&scope=calendar.read%20calendar.write&state=";
  ASSERT_TRUE(opened.starts_with(prefix)) << opened;
  const std::string state = opened.substr(prefix.size(), opened.find('\n') - prefix.size());
  const json decoded = page("return atob(arguments[0]);", json::array({state}));
  const json profile = page("return window.__NUVO_IPC__.invoke('get_profile');");
  const json client = page("return window.__NUVO_IPC__.invoke('get_client_id');");
  EXPECT_EQ(decoded,
            "{\"server\":\"calendra\",\"pluginId\":\"demo-calendar\",\"releaseId\":101,"
            "\"clientId\":" +
                client.dump() + ",\"userId\":" + profile["id"].dump() + "}");
  // Still waiting until the link arrives.
  EXPECT_EQ(page("return document.querySelector('.plugin-connect-button')"
                 ".classList.contains('ant-btn-loading');"),
            true);

  std::string link = wait_for_line(link_file(), 20s);
  ASSERT_FALSE(link.empty());
  link = link.substr(0, link.find('\n'));
  EXPECT_EQ(link, "nuvo://connect?pluginId=demo-calendar");
  auto second = rig_->launch(NUVO_BINARY, {link}, {}, "second");
  ASSERT_TRUE(second) << second.error();
  auto code = second->wait_for(30s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(
      frame_address().starts_with(base() + "/plugin-pages/demo-calendar/?token=tok-e2e&clientId="));
  EXPECT_EQ(drawer_title(), "Calendra by Calendra Labs");
}

// The sizes and offsets of the window's regions as the web view lays them out, whatever order
// their style sheets came in; and the drawer as a user meets it: its width, a header that stays
// put when a plugin connects, and a description longer than the drawer that leaves its connect
// button in reach.
TEST_F(PluginPanelE2e, TheRegionsTakeTheirSizesOnScreen) {
  ASSERT_NO_FATAL_FAILURE(start("tok-e2e"));
  ASSERT_NE(wait_for("return document.querySelectorAll('.main-content .main-news-card').length > 1;"),
            false);
  ASSERT_NO_FATAL_FAILURE(show_tab("marketplace"));
  ASSERT_NE(wait_for("return document.querySelectorAll('.main-plugins [data-testid=\"plugin-row\"]')"
                     ".length > 1;"),
            false);
  const json sizes = page(R"JS(
    const box = (css) => document.querySelector(css).getBoundingClientRect();
    const style = (css) => getComputedStyle(document.querySelector(css));
    const head = box('.main-head'), content = box('.main-content');
    const devices = box('.main-devices'), plugins = box('.main-plugins');
    const floating = box('.floating-panel');
    // Two neighbouring rows of a list: the space between them is the first one's margin.
    const gap = (css) => {
      const [a, b] = document.querySelectorAll(css);
      return Math.round(b.getBoundingClientRect().top - a.getBoundingClientRect().bottom);
    };
    // Utility class names mean nothing on the page: only the base reset is shipped.
    const probe = document.createElement('div');
    probe.className = 'hidden flex';
    document.body.append(probe);
    const probeDisplay = getComputedStyle(probe).display;
    probe.remove();
    return {
      head: [head.width, head.height],
      rowMarginTop: Math.round(content.top - head.bottom),
      content: content.height, devices: devices.height, plugins: plugins.height,
      pluginsMarginTop: Math.round(plugins.top - devices.bottom),
      newsCardGap: gap('.main-content .main-news-card'),
      pluginRowGap: gap('.main-plugins [role="tabpanel"][aria-hidden="false"] [data-testid="plugin-row"]'),
      pluginRowMargin: style('.main-plugins [data-testid="plugin-row"]').marginBottom,
      floatingLeft: floating.left, floatingBottom: window.innerHeight - floating.bottom,
      probeDisplay,
    };
  )JS");
  EXPECT_EQ(sizes, json({{"head", {1180, 60}},
                         {"rowMarginTop", 10},
                         {"content", 710},
                         {"devices", 230},
                         {"plugins", 440},
                         {"pluginsMarginTop", 10},
                         {"newsCardGap", 10},
                         {"pluginRowGap", 5},
                         {"pluginRowMargin", "5px"},
                         {"floatingLeft", 30},
                         {"floatingBottom", 30},
                         {"probeDisplay", "block"}}))
      << sizes.dump();

  // A description far taller than the drawer: it scrolls in its block, and the button stays in
  // reach of the pointer.
  json record = invoke_from_page(*session_, "get_plugin_data", {{"id", "demo-calendar"}})["answer"];
  ASSERT_TRUE(record.is_object()) << record.dump();
  std::string info;
  for (int i = 0; i < 80; ++i) info += "<p>Line " + std::to_string(i) + " of a long description.</p>";
  record["info"] = info;
  standin::serve_plugin_details(*server_, record);
  ASSERT_NO_FATAL_FAILURE(click("button[aria-label='Open Calendra']"));
  EXPECT_EQ(drawer_title(), "Calendra by Calendra Labs");
  EXPECT_TRUE(wait_until([&] { return centre_of(*session_, ".plugin-connect-button").has_value(); }, 10s))
      << "the connect button is out of reach";
  EXPECT_EQ(page("const i = document.querySelector('.plugin-drawer .plugin-info');"
                 "return i.scrollHeight > i.clientHeight;"),
            true);
  EXPECT_EQ(page("return Math.round(document.querySelector('.plugin-drawer .ant-drawer-section')"
                 ".getBoundingClientRect().width);"),
            378);
  // Closed as a person would, once more if a busy machine let the first click land while the
  // drawer was still moving in.
  ASSERT_TRUE(wait_until(
      [&] {
        click_element(*rig_, *session_, window_, ".plugin-drawer .ant-drawer-close", "", {0, 0}, 5s);
        return wait_for("return !document.querySelector('.plugin-drawer.ant-drawer-open');",
                        json::array(), 3s) == true;
      },
      30s))
      << "the drawer did not close";

  // The header keeps its height when the connected plugin's buttons appear in it.
  ASSERT_NO_FATAL_FAILURE(click("button[aria-label='Open Weather']"));
  EXPECT_EQ(drawer_title(), "Weather by Skyline");
  const std::string header_height =
      "return document.querySelector('.plugin-drawer .ant-drawer-header')"
      ".getBoundingClientRect().height;";
  const json before = page(header_height);
  ASSERT_NO_FATAL_FAILURE(click(".plugin-connect-button", "Connect"));
  EXPECT_NE(wait_for("return !!document.querySelector('.plugin-drawer [aria-label=\"Open in a window\"]');"),
            false);
  EXPECT_EQ(page(header_height), before);
}

}  // namespace
}  // namespace nuvo::e2e
