// The start page inside the real program, driven through WebKitWebDriver: where it runs and
// what it shows.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>

#include "e2e/rig.hpp"
#include "e2e_support.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RigOptions options;
    options.with_driver = true;
    auto rig = Rig::start(test_name(), options);
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
  }

  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
  }

  std::unique_ptr<Rig> rig_;
  // Declared after the rig: the session ends (and the driver closes the program) first.
  std::optional<WebDriverSession> session_;
};

TEST_F(PageTest, RunsInASecureContextAtTheLocalPageOrigin) {
  auto facts = session_->execute(R"JS(
    return {
      secure: window.isSecureContext,
      origin: location.origin,
      href: location.href,
      uuids: [crypto.randomUUID(), crypto.randomUUID()],
    };
  )JS");
  ASSERT_TRUE(facts) << facts.error();
  SCOPED_TRACE(facts->dump());

  EXPECT_EQ((*facts)["secure"], true);
  EXPECT_TRUE((*facts)["href"].get<std::string>().starts_with("app://localhost/"));
  EXPECT_EQ((*facts)["origin"], "app://localhost");

  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto first = (*facts)["uuids"][0].get<std::string>();
  const auto second = (*facts)["uuids"][1].get<std::string>();
  EXPECT_EQ(first.size(), 36u);
  EXPECT_TRUE(std::regex_match(first, uuid_v4)) << first;
  EXPECT_NE(first, second);
}

TEST_F(PageTest, StartPageShowsTheFrameWithItsTitleBar) {
  auto url = session_->current_url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "app://localhost/index.html");
  EXPECT_EQ(session_->title().value_or(""), "Nuvo Manager");

  auto frames = session_->find_elements("#root [data-testid='frame']");
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size(), 1u);
  auto titlebars = session_->find_elements("#root [data-testid='frame'] [data-testid='titlebar']");
  ASSERT_TRUE(titlebars) << titlebars.error();
  EXPECT_EQ(titlebars->size(), 1u);

  // The viewport is the whole window, 1200 x 800 at scale 1, and the page is drawn in it.
  auto image = session_->wait_for_painted_screenshot(20s);
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(write_png(*image, rig_->home().logs() / "page.png"));
  EXPECT_EQ(image->width, 1200);
  EXPECT_EQ(image->height, 800);
}

// The start page draws the frame's boxes before the script runs; the regions that replace them
// must stand in the same places, sizes and colours, or the window jumps when the page takes over.
// The start page is laid out again here beside the running page, in a frame of the window's size.
TEST_F(PageTest, TheStartPagesFrameStandsWhereTheRegionsDrawIt) {
  ASSERT_TRUE(session_->wait_for_element(".main-plugins", 30s));
  auto boxes = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const look = (e) => {
      if (!e) return null;
      const r = e.getBoundingClientRect();
      const style = getComputedStyle(e);
      return { box: [r.x, r.y, r.width, r.height], background: style.backgroundColor,
               radius: style.borderTopLeftRadius };
    };
    fetch('/index.html').then((answer) => answer.text()).then((html) => {
      const frame = document.createElement('iframe');
      frame.style.cssText = 'position:fixed;left:0;top:0;width:' + innerWidth + 'px;height:' +
        innerHeight + 'px;border:0;visibility:hidden';
      frame.srcdoc = html.replace(/<script[^>]*>[^<]*<\/script>/g, '');
      frame.onload = () => {
        const start = frame.contentDocument;
        const pairs = [
          ['body', 'body'],
          ['.static-head', '.main-head'],
          ['.static-head img', '.main-head img'],
          ['.static-head [data-window="minimize"]', '.main-head button[aria-label="Minimise"]'],
          ['.static-head [data-window="close"]', '.main-head button[aria-label="Close"]'],
          ['.static-content', '.main-content'],
          ['.static-devices', '.main-devices'],
          ['.static-devices-head', '.main-devices-head'],
          ['.static-plugins', '.main-plugins'],
        ];
        done(pairs.map(([s, p]) => ({ name: p, start: look(start.querySelector(s)),
                                      page: look(document.querySelector(p)) })));
        frame.remove();
      };
      document.body.appendChild(frame);
    }, (error) => done(String(error)));
  )JS");
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_TRUE(boxes->is_array()) << boxes->dump();
  for (const json& pair : *boxes) {
    SCOPED_TRACE(pair.dump());
    ASSERT_TRUE(pair["start"].is_object());
    ASSERT_TRUE(pair["page"].is_object());
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(pair["start"]["box"][i].get<double>(), pair["page"]["box"][i].get<double>(), 1.0)
          << "member " << i << " of x, y, width, height";
    }
    if (pair["name"] == "body") {
      EXPECT_EQ(pair["start"]["background"], pair["page"]["background"]);
      continue;
    }
    if (pair["name"].get<std::string>().find("button") != std::string::npos ||
        pair["name"] == ".main-head img")
      continue;
    EXPECT_EQ(pair["start"]["background"], pair["page"]["background"]);
    EXPECT_EQ(pair["start"]["radius"], pair["page"]["radius"]);
  }
}

}  // namespace
}  // namespace nuvo::e2e
