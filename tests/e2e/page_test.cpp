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

}  // namespace
}  // namespace nuvo::e2e
