// The end-to-end harness checked on its own, against WebKitGTK's MiniBrowser, so that a failing
// program test points at the program and not at the harness.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "e2e/rig.hpp"
#include "e2e_support.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;

// A zombie of another parent counts as ended.
bool alive(pid_t pid) { return !process_ended(pid); }

// Runs `script` under /bin/sh with only PATH set. If the spawn fails it records a non-fatal
// failure and returns a default Process, so callers that need a live one check valid() first.
Process shell(const std::string& script) {
  SpawnOptions spec;
  spec.argv = {"/bin/sh", "-c", script};
  spec.env = {"PATH=/usr/bin:/bin"};
  auto process = Process::spawn(spec);
  EXPECT_TRUE(process) << process.error();
  return process ? std::move(*process) : Process();
}

struct ExitCase {
  std::string script;
  int expected;
  // Makes gtest print the script, rather than raw bytes, when a case fails.
  friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.script; }
};

class ProcessExitTest : public ::testing::TestWithParam<ExitCase> {};

// Checks the value wait_for returns and then exit_code(), so the code must still be there after
// the wait.
TEST_P(ProcessExitTest, ReportsTheExitCodeOrSignal) {
  Process process = shell(GetParam().script);
  auto code = process.wait_for(10s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, GetParam().expected);
  EXPECT_EQ(process.exit_code(), GetParam().expected);
}

// A shell that kills itself with a signal is expected to report 128 plus the signal number: KILL
// gives 128 + 9 = 137. The cases are named case0 to case3 because the scripts hold spaces and
// symbols that gtest does not allow in names.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessExitTest,
                         ::testing::Values(ExitCase{"exit 0", 0}, ExitCase{"exit 3", 3},
                                           ExitCase{"kill -KILL $$", 128 + SIGKILL},
                                           ExitCase{"kill -TERM $$", 128 + SIGTERM}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ProcessTest, WaitGivesUpAtItsTimeoutAndStopEndsTheWholeTree) {
  // The grandchild leaves the process group (setsid), so only the tree walk can reach it.
  Process process = shell("setsid sleep 60 & sleep 60 & wait");
  ASSERT_TRUE(process.valid());
  // Both sleeps run for 60 s, so a 50 ms wait must give up and report no exit code.
  EXPECT_FALSE(process.wait_for(50ms));
  std::vector<pid_t> tree;
  // The shell forks its children in the background, so the tree is polled every 5 ms for up to 5 s
  // until both sleeps appear.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       tree.size() < 2 && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(5ms)) {
    tree = descendants(process.pid());
  }
  ASSERT_EQ(tree.size(), 2u);

  // The test then expects the shell to have ended by SIGTERM and every pid collected above to be
  // gone, including the one that setsid moved into its own session.
  process.stop(100ms);
  EXPECT_EQ(process.exit_code(), 128 + SIGTERM);
  for (pid_t pid : tree) EXPECT_FALSE(alive(pid)) << pid;
}

TEST(ImageTest, PngWrittenIsReadBackPixelForPixel) {
  // A 3x2 image whose six pixels are all different, so the round trip catches any swapped channel
  // or misplaced pixel.
  Image image{3, 2, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}, {250, 251, 252}, {9, 9, 9}}};
  auto home = TestHome::create(test_name());
  ASSERT_TRUE(home) << home.error();
  const auto path = home->logs() / "small.png";
  ASSERT_TRUE(write_png(image, path));
  const std::string bytes = read_text(path);
  // The file is read as text and reinterpreted as bytes for the decoder.
  auto decoded = decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 3);
  EXPECT_EQ(decoded->height, 2);
  EXPECT_EQ(decoded->pixels, image.pixels);
  EXPECT_FALSE(is_one_flat_colour(image));
  // Cropping at (2,1) with 5x5 reaches past both edges of the 3x2 image. The test expects what
  // remains to be one colour, and an empty image to count as flat too.
  EXPECT_TRUE(is_one_flat_colour(image.crop(2, 1, 5, 5)));
  EXPECT_TRUE(is_one_flat_colour(Image{}));
}

TEST(Base64Test, DecodesPaddedAndUnpaddedAndRejectsOtherText) {
  // Covers the empty input, one and two padding characters, a missing padding ("Zm9vYg"), and a
  // newline inside the text, which must be skipped.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"Zg==", "f"},      {"Zm8=", "fo"},
      {"Zm9v", "foo"}, {"Zm9vYg", "foob"}, {"Zm9v\nYmFy", "foobar"}};
  for (const auto& [text, expected] : cases) {
    auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), expected) << text;
  }
  // Rejected inputs: a character outside the alphabet, a lone character that cannot make a whole
  // byte, and data after the padding.
  EXPECT_FALSE(decode_base64("Zm9v!"));
  EXPECT_FALSE(decode_base64("Z"));
  EXPECT_FALSE(decode_base64("Zg==Zg"));
}

// Two elements carry data-testid, which is the count checked later. The document title "probe" and
// the title attribute "t" are the values the script and attribute checks expect.
constexpr const char* kPage =
    "<!doctype html><html><head><title>probe</title></head>"
    "<body style='margin:0;background:#202830'>"
    "<div id='root'><div data-testid='frame' style='height:40px;background:#e0a040'>"
    "<span data-testid='titlebar' title='t'>Probe</span></div></div></body></html>";

class MiniBrowserTest : public ::testing::Test {
 protected:
  // GTEST_SKIP here skips the test body as well. wants_driver() dispatches to the subclass because
  // SetUp runs after construction.
  void SetUp() override {
    if (!std::filesystem::exists(NUVO_MINIBROWSER)) GTEST_SKIP() << "no MiniBrowser";
    RigOptions options;
    options.with_driver = wants_driver();
    auto rig = Rig::start(test_name(), options);
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    page_ = rig_->home().root() / "page.html";
    std::ofstream(page_) << kPage;
  }
  virtual bool wants_driver() const { return false; }

  std::unique_ptr<Rig> rig_;
  std::filesystem::path page_;
};

class MiniBrowserDriverTest : public MiniBrowserTest {
  bool wants_driver() const override { return true; }
};

TEST_F(MiniBrowserDriverTest, RunsScriptFindsElementsAndTakesScreenshots) {
  auto session = rig_->new_session({NUVO_MINIBROWSER, {"--automation"}});
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(session->navigate("file://" + page_.string()));

  auto frame = session->wait_for_element("[data-testid='frame']", 10s);
  ASSERT_TRUE(frame) << frame.error();
  auto titlebar = session->find_element("#root [data-testid='titlebar']");
  ASSERT_TRUE(titlebar) << titlebar.error();
  EXPECT_EQ(session->element_text(*titlebar).value_or("?"), "Probe");
  // value_or(nullopt) turns a failed call into a mismatch against "t". The next check uses "?" for
  // the same reason, so an error cannot pass as a missing attribute.
  EXPECT_EQ(session->element_attribute(*titlebar, "title").value_or(std::nullopt), "t");
  EXPECT_EQ(session->element_attribute(*titlebar, "data-absent").value_or("?"), std::nullopt);
  EXPECT_EQ(session->find_elements("[data-testid]").value_or(std::vector<std::string>{}).size(),
            2u);
  EXPECT_FALSE(session->find_element("#missing"));

  // 41 is passed as arguments[0], and the script returns it plus one. In the async script the
  // callback is arguments[0] because no arguments are given.
  EXPECT_EQ(session->execute("return arguments[0] + 1;", {41}).value_or(0), 42);
  EXPECT_EQ(session->execute_async("arguments[0](document.title);").value_or(""), "probe");
  auto thrown = session->execute("throw new Error('boom');");
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("boom"), std::string::npos) << thrown.error();

  auto png = session->screenshot();
  ASSERT_TRUE(png) << png.error();
  ASSERT_TRUE(decode_png(*png));
  auto image = session->wait_for_painted_screenshot(20s);
  ASSERT_TRUE(image) << image.error();
  EXPECT_GT(image->width, 100);

  // The browser that the driver started is the driver's child, with a window of its own.
  pid_t browser = -1;
  // Scans the driver's process tree by name; if several match, the last one wins.
  for (pid_t pid : descendants(rig_->driver().pid())) {
    if (process_name(pid) == "MiniBrowser") browser = pid;
  }
  ASSERT_GT(browser, 0);
  auto window = rig_->x().wait_for_window_of_pid(browser, 10s);
  ASSERT_TRUE(window) << window.error();
  EXPECT_TRUE(session->close());
}

TEST_F(MiniBrowserTest, WindowIsFoundCapturedAndClosedLikeByAWindowManager) {
  // Launched without a driver, so the window is found only through X.
  auto browser = rig_->launch(NUVO_MINIBROWSER, {"file://" + page_.string()});
  ASSERT_TRUE(browser) << browser.error();
  auto window = rig_->x().wait_for_window_of_pid(browser->pid(), 30s);
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(rig_->x().window_pid(*window), browser->pid());
  // A round trip from the window to its title and back must find the same window.
  auto by_title = rig_->x().wait_for_window_titled(rig_->x().title(*window), 1s);
  EXPECT_EQ(by_title.value_or(0), *window);

  const Size root = rig_->x().root_size();
  EXPECT_EQ(root, (Size{1920, 1080}));
  auto geometry = rig_->x().geometry(*window);
  ASSERT_TRUE(geometry) << geometry.error();
  EXPECT_GT(geometry->width, 0);
  // MiniBrowser keeps its system decorations and sets no maximum size.
  EXPECT_EQ(rig_->x().motif_decorations(*window), std::nullopt);
  EXPECT_EQ(rig_->x().size_hints(*window).max, std::nullopt);

  auto painted = wait_until_painted(rig_->x(), *window, 30s);
  ASSERT_TRUE(painted) << painted.error();
  EXPECT_TRUE(write_png(painted->image, rig_->home().logs() / "minibrowser.png"));

  // Closes the window as a window manager would; MiniBrowser is expected to exit with 0 and its
  // window to disappear.
  ASSERT_TRUE(rig_->x().send_delete_window(*window));
  auto code = browser->wait_for(20s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(rig_->x().wait_until_gone(*window, 5s));
}

}  // namespace
}  // namespace nuvo::e2e
