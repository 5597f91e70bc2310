// The real binary under Xvfb without the driver: its main window as the X server sees it, the
// URL-scheme registration in the temporary XDG folders, and the exit when the window closes.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "e2e/desktop_entry.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDesktopFile = "com.vantoro.nuvo.manager.desktop";
constexpr Size kWindowSize{1200, 800};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rig = Rig::start(test_name());
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
  }

  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
  }

  // Starts the program and waits for its mapped window.
  void start_program(const fs::path& binary = NUVO_BINARY) {
    auto app = rig_->launch(binary);
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    auto window = rig_->x().wait_for_window_of_pid(app_.pid(), 60s);
    ASSERT_TRUE(window) << window.error();
    window_ = *window;
  }

  // The registration is written right after the window exists; wait for the file to hold
  // `needle` (bounded).
  std::string wait_for_file_with(const fs::path& path, const std::string& needle) {
    std::string text;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      text = read_text(path);
      if (text.find(needle) != std::string::npos) break;
    }
    return text;
  }

  fs::path desktop_file() const { return rig_->home().data_home() / "applications" / kDesktopFile; }
  fs::path mimeapps() const { return rig_->home().config_home() / "mimeapps.list"; }

  std::unique_ptr<Rig> rig_;
  Process app_;
  WindowId window_ = 0;
};

TEST_F(WindowTest, MainWindowIsTitledCentredUndecoratedAndOfFixedSize) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  XConnection& x = rig_->x();

  EXPECT_EQ(x.net_wm_name(window_), "Nuvo Manager");
  EXPECT_EQ(x.wm_name(window_), "Nuvo Manager");
  EXPECT_TRUE(x.is_viewable(window_));

  const Size root = x.root_size();
  ASSERT_EQ(root, (Size{1920, 1080}));
  auto geometry = x.geometry(window_);
  ASSERT_TRUE(geometry) << geometry.error();
  EXPECT_EQ(*geometry,
            (Geometry{(root.width - kWindowSize.width) / 2, (root.height - kWindowSize.height) / 2,
                      kWindowSize.width, kWindowSize.height}));

  EXPECT_EQ(x.motif_decorations(window_), 0);
  const SizeHints hints = x.size_hints(window_);
  EXPECT_EQ(hints.min, kWindowSize);
  EXPECT_EQ(hints.max, kWindowSize);
}

TEST_F(WindowTest, StartPageIsRenderedIntoTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  auto painted = wait_until_painted(rig_->x(), window_, 30s);
  if (auto last = rig_->x().capture(window_)) {
    (void)write_png(*last, rig_->home().logs() / "window.png");
  }
  ASSERT_TRUE(painted) << painted.error();
  EXPECT_EQ(painted->image.width, kWindowSize.width);
  EXPECT_EQ(painted->image.height, kWindowSize.height);
}

// The web view's own background is white; before the page paints, the window shows the page's
// background colour instead (the colour of the painted page's margin), never a white frame. The
// first picture that is not flat is already the whole frame: the title bar and the panels' boxes
// in their places and colours.
TEST_F(WindowTest, TheFirstPicturesAreThePagesBackgroundAndThenTheFrame) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  auto painted = wait_until_painted(rig_->x(), window_, 30s);
  ASSERT_TRUE(painted) << painted.error();
  (void)write_png(painted->image, rig_->home().logs() / "first-picture.png");
  const Rgb background{0x1f, 0x29, 0x37};
  for (const Rgb& seen : painted->flat_colours) {
    EXPECT_EQ(seen, background) << "a flat frame of " << int(seen.r) << "," << int(seen.g) << ","
                                << int(seen.b) << " before the page painted";
  }
  const Rgb box{0x11, 0x18, 0x27};
  const struct {
    const char* where;
    int x, y;
    Rgb colour;
  } points[] = {
      {"the margin", 5, 400, background},
      {"the title bar", 600, 40, box},
      {"the content box", 400, 500, box},
      {"between the columns", 798, 500, background},
      {"the devices panel's head", 1000, 100, {0x17, 0x21, 0x36}},
      {"the devices panel", 1000, 250, box},
      {"between the devices and the plugins", 1000, 315, background},
      {"the plugin panel", 1000, 700, box},
  };
  for (const auto& p : points) {
    const Rgb seen = painted->image.at(p.x, p.y);
    EXPECT_EQ(seen, p.colour) << p.where << " at " << p.x << "," << p.y << " is " << int(seen.r)
                              << "," << int(seen.g) << "," << int(seen.b);
  }
}

// Where the binary runs from decides what the registration points at, so it is tried from the
// build folder and from a copy whose folder name needs quoting and escaping.
class RegistrationTest : public WindowTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RegistrationTest, WritesTheDesktopEntryAndTheDefaultHandlerForItsOwnPath) {
  fs::path binary = fs::canonical(NUVO_BINARY);
  if (!GetParam().empty()) {
    const fs::path dir = rig_->home().root() / GetParam();
    fs::create_directories(dir);
    fs::copy_file(binary, dir / "nuvo-manager");
    fs::permissions(dir / "nuvo-manager", fs::perms::owner_all, fs::perm_options::add);
    binary = dir / "nuvo-manager";
  }
  ASSERT_NO_FATAL_FAILURE(start_program(binary));

  const std::string entry_text = wait_for_file_with(desktop_file(), "Exec=");
  SCOPED_TRACE(entry_text);
  const auto entry = parse_key_file(entry_text);
  ASSERT_TRUE(entry.contains("Desktop Entry"));
  const auto& group = entry.at("Desktop Entry");
  EXPECT_EQ(group.value("Type"), "Application");
  EXPECT_EQ(group.value("Name"), "Nuvo Manager");
  EXPECT_NE(group.value("Icon"), "<missing>");
  EXPECT_EQ(group.value("NoDisplay"), "true");
  EXPECT_EQ(group.value("Exec"), expected_exec(binary.string()));
  EXPECT_EQ(group.value("MimeType"), "x-scheme-handler/nuvo;");

  const std::string handler = std::string("x-scheme-handler/nuvo=") + kDesktopFile;
  const std::string mime_text = wait_for_file_with(mimeapps(), handler);
  SCOPED_TRACE(mime_text);
  const auto mime = parse_key_file(mime_text);
  ASSERT_TRUE(mime.contains("Default Applications"));
  EXPECT_EQ(mime.at("Default Applications").value("x-scheme-handler/nuvo"), kDesktopFile);

  // The desktop's own tools read the entry and the handler as they were meant.
  SpawnOptions validate;
  validate.argv = {"desktop-file-validate", desktop_file().string()};
  validate.env = rig_->environment();
  validate.stdout_path = rig_->home().logs() / "desktop-file-validate.out";
  validate.stderr_path = validate.stdout_path;
  auto validator = Process::spawn(validate);
  ASSERT_TRUE(validator) << validator.error();
  EXPECT_EQ(validator->wait_for(20s).value_or(-1), 0) << read_text(validate.stdout_path);

  SpawnOptions query;
  query.argv = {"gio", "mime", "x-scheme-handler/nuvo"};
  query.env = rig_->environment();
  query.stdout_path = rig_->home().logs() / "gio-mime.out";
  query.stderr_path = rig_->home().logs() / "gio-mime.err";
  auto gio = Process::spawn(query);
  ASSERT_TRUE(gio) << gio.error();
  EXPECT_EQ(gio->wait_for(20s).value_or(-1), 0) << read_text(query.stderr_path);
  EXPECT_NE(read_text(query.stdout_path).find(kDesktopFile), std::string::npos)
      << read_text(query.stdout_path);
}

INSTANTIATE_TEST_SUITE_P(Locations, RegistrationTest,
                         ::testing::Values(std::string(), std::string("a dir \"with\" $x `y` \\z")),
                         [](const auto& info) {
                           return info.index == 0 ? std::string("BuildFolder")
                                                  : std::string("FolderThatNeedsQuoting");
                         });

// A copy installed by the install rules writes its install's entry, shown in the menu and
// starting that copy; another copy run by hand afterwards (a build being worked on) leaves that
// entry alone while the program it names is there, and takes the links over once it is gone.
class InstalledEntryTest : public WindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InstalledEntryTest, TheBuildRunByHandKeepsAnInstalledEntryOnlyWhileItsProgramIsThere) {
  const bool program_there = GetParam();
  const fs::path prefix = rig_->home().root() / "prefix";
  SpawnOptions install;
  install.argv = {"cmake",   "--install", NUVO_BUILD_DIR, "--component",
                  "program", "--prefix",  prefix.string()};
  install.env = rig_->environment();
  install.stdout_path = rig_->home().logs() / "cmake-install.out";
  install.stderr_path = install.stdout_path;
  auto installer = Process::spawn(install);
  ASSERT_TRUE(installer) << installer.error();
  ASSERT_EQ(installer->wait_for(60s).value_or(-1), 0) << read_text(install.stdout_path);
  const fs::path installed = prefix / "bin" / "nuvo-manager";

  ASSERT_NO_FATAL_FAILURE(start_program(installed));
  const std::string handler = std::string("x-scheme-handler/nuvo=") + kDesktopFile;
  (void)wait_for_file_with(mimeapps(), handler);
  const std::string installed_text = read_text(desktop_file());
  SCOPED_TRACE(installed_text);
  const auto group = parse_key_file(installed_text)["Desktop Entry"];
  EXPECT_EQ(group.value("Exec"), expected_exec(installed.string()));
  EXPECT_EQ(group.value("TryExec"), installed.string());
  EXPECT_EQ(group.value("NoDisplay"), "<missing>");
  EXPECT_EQ(group.value("Categories"), "Utility;");
  app_.stop();

  if (!program_there) fs::remove(installed);
  fs::remove(mimeapps());
  ASSERT_NO_FATAL_FAILURE(start_program());
  (void)wait_for_file_with(mimeapps(), handler);
  if (program_there) {
    EXPECT_EQ(read_text(desktop_file()), installed_text);
  } else {
    const auto taken = parse_key_file(read_text(desktop_file()))["Desktop Entry"];
    EXPECT_EQ(taken.value("Exec"), expected_exec(fs::canonical(NUVO_BINARY).string()));
    EXPECT_EQ(taken.value("NoDisplay"), "true");
  }
}

INSTANTIATE_TEST_SUITE_P(InstalledProgram, InstalledEntryTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? std::string("StillThere") : std::string("Removed");
                         });

TEST_F(WindowTest, KeepsTheOtherLinesOfMimeappsList) {
  std::ofstream(mimeapps()) << "[Default Applications]\n"
                               "text/html=browser.desktop\n"
                               "x-scheme-handler/nuvo=older.desktop\n"
                               "\n"
                               "[Added Associations]\n"
                               "image/png=viewer.desktop;\n";
  ASSERT_NO_FATAL_FAILURE(start_program());

  const std::string text =
      wait_for_file_with(mimeapps(), std::string("x-scheme-handler/nuvo=") + kDesktopFile);
  SCOPED_TRACE(text);
  const auto mime = parse_key_file(text);
  ASSERT_TRUE(mime.contains("Default Applications"));
  const auto& defaults = mime.at("Default Applications");
  EXPECT_EQ(defaults.value("text/html"), "browser.desktop");
  EXPECT_EQ(defaults.value("x-scheme-handler/nuvo"), kDesktopFile);
  EXPECT_EQ(
      std::count_if(defaults.lines.begin(), defaults.lines.end(),
                    [](const std::string& l) { return l.starts_with("x-scheme-handler/nuvo="); }),
      1);
  ASSERT_TRUE(mime.contains("Added Associations"));
  EXPECT_EQ(mime.at("Added Associations").lines,
            std::vector<std::string>{"image/png=viewer.desktop;"});
}

TEST_F(WindowTest, ALinkedMimeappsListIsUpdatedWhereItLives) {
  const fs::path dotfiles = rig_->home().root() / "dotfiles" / "mimeapps.list";
  fs::create_directories(dotfiles.parent_path());
  std::ofstream(dotfiles) << "[Default Applications]\ntext/html=browser.desktop\n";
  fs::create_symlink(dotfiles, mimeapps());
  ASSERT_NO_FATAL_FAILURE(start_program());

  const std::string text =
      wait_for_file_with(dotfiles, std::string("x-scheme-handler/nuvo=") + kDesktopFile);
  EXPECT_NE(text.find("text/html=browser.desktop"), std::string::npos) << text;
  EXPECT_TRUE(fs::is_symlink(mimeapps()));
}

TEST_F(WindowTest, WindowStillShowsWhenTheApplicationsFolderCannotBeMade) {
  // A plain file where the folder belongs: no chmod trick, which root would ignore.
  std::ofstream(rig_->home().data_home() / "applications") << "not a folder\n";
  ASSERT_NO_FATAL_FAILURE(start_program());

  EXPECT_TRUE(rig_->x().is_viewable(window_));
  EXPECT_EQ(rig_->x().net_wm_name(window_), "Nuvo Manager");
  EXPECT_TRUE(app_.running());
  EXPECT_TRUE(fs::is_regular_file(rig_->home().data_home() / "applications"));
}

TEST_F(WindowTest, ClosingTheWindowEndsTheProcessWithExitCode0) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  // Closing right after the map would race the start-up; close a window that has drawn its page.
  ASSERT_TRUE(wait_until_painted(rig_->x(), window_, 30s));

  ASSERT_TRUE(rig_->x().send_delete_window(window_));
  auto code = app_.wait_for(30s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(rig_->x().exists(window_));
}

}  // namespace
}  // namespace nuvo::e2e

namespace nuvo::e2e {
namespace {

// Without a session bus there is no one to hand over to: every launch is a full instance.
TEST_F(WindowTest, WithoutASessionBusEveryLaunchIsAFullInstance) {
  const EnvChanges no_bus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  auto first = rig_->launch(NUVO_BINARY, {}, no_bus, "first");
  ASSERT_TRUE(first) << first.error();
  auto second = rig_->launch(NUVO_BINARY, {}, no_bus, "second");
  ASSERT_TRUE(second) << second.error();
  auto first_window = rig_->x().wait_for_window_of_pid(first->pid(), 60s);
  ASSERT_TRUE(first_window) << first_window.error();
  auto second_window = rig_->x().wait_for_window_of_pid(second->pid(), 60s);
  ASSERT_TRUE(second_window) << second_window.error();
  EXPECT_NE(*first_window, *second_window);
}

}  // namespace
}  // namespace nuvo::e2e
