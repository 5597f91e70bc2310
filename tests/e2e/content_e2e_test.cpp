// The content tabs in the real window against the stand-in of the maker's servers: the news cards
// with their pictures and actions (a link to the default browser, an engine install with its
// progress), and the configuration form built from the stand-in's schema, saved back to it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "api_port.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"
#include "standin/demo.hpp"
#include "standin/standin.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class ContentE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    session_.reset();  // the driver closes the program before the stand-in goes
  }

  // The stand-in with its demo content (changed by `script` before the program starts), and the
  // program signed in, with a default browser that notes the URLs it is given. The web view
  // trusts the stand-in's certificate, so the news pictures it serves load.
  void start(const std::function<void(standin::StandIn&)>& script = {}) {
    const auto port = loopback_api_port();
    if (!port) GTEST_SKIP() << "the API address of this build is not on loopback";
    auto server = demo_standin_on(*port);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    if (script) script(*server_);

    auto rig = Rig::start(test_name(), standin_rig_options(*server_, true));
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    write_clear_token(*rig_, "tok-e2e");
    install_default_browser(*rig_, "printf '%s\\n' \"$1\" >> '" + opened_file().string() + "'\n");

    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
    ASSERT_TRUE(session_->set_timeouts(40000, std::nullopt, std::nullopt));
    window_ = main_window_id(*rig_);
    ASSERT_FALSE(window_.empty()) << "the main window never showed";
  }

  fs::path opened_file() const { return rig_->home().root() / "opened-urls.txt"; }

  // Runs `check` (a function body of the page that returns a value, or null while what it waits
  // for is not there) on every animation frame until it answers; null after `timeout`.
  json wait_in_page(const std::string& check, std::chrono::milliseconds timeout = 30s) {
    auto outcome = session_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "const check = new Function(arguments[0]);"
        "const until = Date.now() + arguments[1];"
        "const step = () => {"
        "  let value = null;"
        "  try { value = check(); } catch (e) { value = null; }"
        "  if (value !== null && value !== undefined) done(value);"
        "  else if (Date.now() > until) done(null);"
        "  else requestAnimationFrame(step);"
        "};"
        "step();",
        json::array({check, static_cast<int>(timeout.count())}));
    if (!outcome) return json("driver: " + outcome.error());
    return *outcome;
  }

  // Waits for the visible element that `element` (a function body answering it, or null) finds,
  // scrolls it into view and clicks its centre as a person would: a real pointer click on the
  // rig's screen, then the key presses `keys`.
  void real_click(const std::string& element, const std::vector<std::string>& keys = {}) {
    const json at = wait_in_page(
        "const e = (() => {" + element +
        "})();"
        "if (!e || !e.checkVisibility({opacityProperty: true})) return null;"
        "e.scrollIntoView({block: 'center'});"
        "const r = e.getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    ASSERT_TRUE(at.is_array()) << "nothing to click: " << element << " " << at.dump();
    std::vector<std::string> argv = {"xdotool",
                                     "mousemove",
                                     "--window",
                                     window_,
                                     std::to_string(at[0].get<int>()),
                                     std::to_string(at[1].get<int>()),
                                     "click",
                                     "1"};
    if (!keys.empty()) {
      argv.push_back("key");
      argv.insert(argv.end(), keys.begin(), keys.end());
    }
    run_tool(*rig_, argv);
  }

  // Clicks the element that `css` selects and whose text is `text`.
  void click(const std::string& css, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(
        real_click("return [...document.querySelectorAll(" + json(css).dump() +
                   ")].find((e) => e.innerText.trim() === " + json(text).dump() + ");"));
  }

  // Opens "Personalisation", then "Configuration".
  void open_configuration() {
    ASSERT_NO_FATAL_FAILURE(click(".main-content-head-tabs .ant-tabs-tab-btn", "Personalisation"));
    ASSERT_NO_FATAL_FAILURE(
        click(".personalisation-content-tabs .ant-tabs-tab-btn", "Configuration"));
  }

  // The active configuration pane's text once loading has ended.
  std::string configuration_text() {
    json text = wait_in_page(
        "const tab = document.querySelector('.personalisation-content-tabs .ant-tabs-tab-active');"
        "const pane = document.querySelector('.personalisation-content-tabs "
        ".ant-tabs-content-active');"
        // Not before the click has switched the pane: the acquaintance form is no answer.
        "if (tab?.innerText.trim() !== 'Configuration') return null;"
        "if (!pane || pane.querySelector('[data-testid=config-placeholders]')) return null;"
        "return pane.innerText.trim();");
    return text.is_string() ? text.get<std::string>() : text.dump();
  }

  // A real click into the input of the form field labelled `label`, then real key presses.
  void click_and_type(const std::string& label, const std::vector<std::string>& keys) {
    ASSERT_NO_FATAL_FAILURE(
        real_click("return [...document.querySelectorAll('.ant-form-item')].find((i) => "
                   "i.querySelector('label')?.innerText === " +
                       json(label).dump() + ")?.querySelector('input');",
                   keys));
  }

  std::unique_ptr<standin::StandIn> server_;
  std::unique_ptr<Rig> rig_;
  std::optional<WebDriverSession> session_;
  std::string window_;  // the main window's X id, as xdotool prints it
};

TEST_F(ContentE2e, TheNewsCardsShowTheirTextsAndPicturesAndMarkupAsText) {
  ASSERT_NO_FATAL_FAILURE(start([](standin::StandIn& server) {
    json news = standin::demo_news("https://localhost:" + std::to_string(server.port()));
    news[1]["title"] = "Say <b>hello</b> & <img src=x onerror=document.title='hit'>";
    server.reply("GET", "/nuvo/news/get", standin::Reply::json({{"payload", news}}));
  }));
  const json cards = wait_in_page(
      "const cards = [...document.querySelectorAll('.main-content .main-news-card')];"
      "if (cards.length < 3) return null;"
      "const pictures = cards.map((c) => c.querySelector('img'));"
      "if (!pictures.every((p) => p.complete)) return null;"
      "return cards.map((c, i) => ({"
      "  title: c.querySelector('h4.main-news-card-title').innerText,"
      "  titleChildren: c.querySelector('h4.main-news-card-title').children.length,"
      "  tags: [...c.querySelectorAll('.main-news-card-tags span')].map((s) => s.innerText),"
      "  buttons: [...c.querySelectorAll('button')].map((b) => b.innerText.trim()),"
      "  alt: pictures[i].alt, src: pictures[i].getAttribute('src'),"
      "  pictureWidth: pictures[i].getBoundingClientRect().width,"
      "  loaded: pictures[i].naturalWidth}));");
  ASSERT_TRUE(cards.is_array()) << cards.dump();
  ASSERT_EQ(cards.size(), 3u) << cards.dump();
  const std::string base = "https://localhost:" + std::to_string(server_->port());
  EXPECT_EQ(cards[0]["title"], "Engine 1.4 is out");
  EXPECT_EQ(cards[0]["tags"], json({"engine", "release"}));
  EXPECT_EQ(cards[0]["buttons"], json({"Install 1.4", "Release notes"}));
  EXPECT_EQ(cards[0]["src"], base + "/news-pictures/engine-1-4.svg");
  EXPECT_EQ(cards[0]["alt"], "Engine 1.4 is out");
  EXPECT_EQ(cards[1]["title"], "Say <b>hello</b> & <img src=x onerror=document.title='hit'>");
  EXPECT_EQ(cards[1]["titleChildren"], 0);
  EXPECT_EQ(cards[1]["buttons"], json({"Update the manager"}));
  // The unknown action shows a button that does nothing; the unknown type shows nothing.
  EXPECT_EQ(cards[2]["buttons"], json({"Get 1.5.0 beta 2", "What is new", "Join the beta group"}));
  for (const json& card : cards) {
    EXPECT_EQ(card["pictureWidth"], 250) << card.dump();
    // The stand-in serves the pictures itself, over HTTPS: the web view trusts it only because
    // the test says so.
    EXPECT_GT(card["loaded"].get<int>(), 0) << card.dump();
  }
  EXPECT_EQ(session_->title().value_or(""), "Nuvo Manager");
}

TEST_F(ContentE2e, ALinkActionReachesTheDefaultBrowser) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(click(".main-content .main-news-card button", "Release notes"));
  const std::string expected =
      "https://localhost:" + std::to_string(server_->port()) + "/site/news/engine-1-4\n";
  wait_until([&] { return read_text(opened_file()) == expected; }, 20s);
  EXPECT_EQ(read_text(opened_file()), expected);
  // Nothing changes in the page.
  EXPECT_EQ(
      wait_in_page("return document.querySelectorAll('.main-content .main-news-card').length;"), 3);
}

TEST_F(ContentE2e, AnEngineInstallActionShowsItsProgressInThePanel) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(click(".main-content .main-news-card button", "Install 1.4"));
  const json panel = wait_in_page(
      "const p = document.querySelector('[data-testid=progress-panel]');"
      "return p ? p.innerText : null;",
      60s);
  EXPECT_TRUE(panel.is_string()) << panel.dump();
  EXPECT_TRUE(wait_until(
      [&] { return !server_->requests_to("/nuvo/hub/engine/engine-1.4.0").empty(); }, 20s));
  // The install ends with its last step at 100 and the control knows the engine is there.
  const json done = wait_in_page(
      "const p = document.querySelector('[data-testid=progress-panel]');"
      "const runs = [...document.querySelectorAll('button')].some((b) => b.innerText === "
      "'Run engine');"
      "return p && p.querySelector('.ant-progress-status-success') && runs ? p.innerText : null;",
      60s);
  EXPECT_TRUE(done.is_string()) << done.dump();
}

TEST_F(ContentE2e, TheConfigurationFormShowsTheSchemaWithItsValuesAndSavesTheNestedObject) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_configuration());
  ASSERT_NE(configuration_text(), "");
  const json fields = wait_in_page(
      "const items = [...document.querySelectorAll('.personalisation-content-tabs "
      ".ant-tabs-content-active .ant-form-item')];"
      "if (!items.length) return null;"
      "return items.filter((i) => !i.classList.contains('ant-form-item-hidden')).map((i) => {"
      "  const label = i.querySelector('label').innerText;"
      "  const control = i.querySelector('input, textarea, button[role=switch]');"
      "  const select = i.querySelector('.ant-select');"
      "  const chosen = select ? select.innerText.split('\\n').filter((t) => t.trim()) : [];"
      "  const value = control.getAttribute('role') === 'switch' ? control.getAttribute("
      "'aria-checked') : select ? chosen.join('|') : control.value;"
      "  return [label, value];"
      "});");
  ASSERT_TRUE(fields.is_array()) << fields.dump();
  const json expected = json::array({
      // engine, in the byte order of the schema's keys
      {"Start with the manager", "true"},
      {"Build", "1.4.0+20240611"},
      {"Features", "vision|memory"},
      {"Mode", "balanced"},
      {"Instance name", "Mira's desktop"},
      {"Notes", "Runs at night too."},
      {"Threads", "4"},
      {"Log file", "~/nuvo.log"},
      {"Keep logs (days)", "14.5"},
      {"Log level", "info"},
      {"Log tags", ""},
      {"region", "eu-central"},
      {"Primary host", "eu1.localhost"},
      {"Primary port", "7443"},
      {"servers.1.host", "eu2.localhost"},
      {"servers.1.port", "7443"},
  });
  EXPECT_EQ(fields, expected);
  // A single select's chosen value in the fields' white; a readonly field in a dimmer colour.
  const json colours = wait_in_page(
      "const item = (l) => [...document.querySelectorAll('.personalisation-content-tabs "
      ".ant-form-item')].find((i) => i.querySelector('label')?.innerText === l);"
      "const colour = (e) => e ? getComputedStyle(e).color : null;"
      "const shown = (e, text) => [...e.querySelectorAll('*')].reverse()"
      "  .find((c) => c.innerText?.trim() === text);"
      "return [colour(shown(item('Mode').querySelector('.ant-select'), 'balanced')),"
      "        colour(item('Instance name').querySelector('input')),"
      "        colour(item('Build').querySelector('input'))];");
  ASSERT_TRUE(colours.is_array()) << colours.dump();
  EXPECT_EQ(colours[0], "rgb(255, 255, 255)") << colours.dump();
  EXPECT_EQ(colours[1], "rgb(255, 255, 255)") << colours.dump();
  EXPECT_NE(colours[2], colours[1]) << colours.dump();

  // A real edit: click into the number, select it and type another.
  ASSERT_NO_FATAL_FAILURE(click_and_type("Threads", {"ctrl+a", "8"}));
  EXPECT_EQ(
      wait_in_page("const i = [...document.querySelectorAll('.ant-form-item')].find((i) => "
                   "i.querySelector('label')?.innerText === 'Threads').querySelector('input');"
                   "return i.value === '8' ? i.value : null;"),
      "8");
  // Scrolled to its end as far as it goes, the form's button stands clear of the floating
  // engine panel: a click on its middle reaches it.
  EXPECT_EQ(wait_in_page(
                "const b = [...document.querySelectorAll('.personalisation-content-tabs button')]"
                ".find((e) => e.innerText.trim() === 'Сохранить');"
                "for (let e = b.parentElement; e; e = e.parentElement) e.scrollTop = e.scrollHeight;"
                "const r = b.getBoundingClientRect();"
                "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                "return b.contains(hit) ? 'reached' : null;",
                5s),
            "reached");
  server_->clear_requests();
  ASSERT_NO_FATAL_FAILURE(click(".personalisation-content-tabs button", "Сохранить"));
  const json notice = wait_in_page(
      "const n = document.querySelector('.ant-message-notice');"
      "return n ? n.innerText.trim() : null;");
  EXPECT_EQ(notice, "Config successfully saved");

  auto saves = server_->requests_to("/nuvo/configure/engine");
  ASSERT_EQ(saves.size(), 1u);
  const json body = json::parse(saves[0].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << saves[0].body;
  json wanted = standin::demo_config_values();
  wanted["engine"]["threads"] = 8;
  EXPECT_EQ(body["config"], wanted) << body.dump();
}

TEST_F(ContentE2e, AConfigurationThatCannotBeLoadedOrIsNullShowsTheFailureText) {
  for (const json& payload :
       {json({{"config", json::object()}}), json({{"scheme", nullptr}, {"config", {{"a", 1}}}})}) {
    SCOPED_TRACE(payload.dump());
    ASSERT_NO_FATAL_FAILURE(start([&](standin::StandIn& server) {
      server.reply("GET", "/nuvo/configure/engine", standin::Reply::json({{"payload", payload}}));
    }));
    ASSERT_NO_FATAL_FAILURE(open_configuration());
    EXPECT_EQ(configuration_text(), "Ошибка загрузки конфигурации");
    session_.reset();
    rig_.reset();
    server_.reset();
  }
}

}  // namespace
}  // namespace nuvo::e2e
