// The package that scripts/package.sh makes, run as a user runs it, in a private home: where the
// install puts things and what the desktop's own tools say of them, the install rules under any
// prefix, installing again over an install (and over what a killed one left), the check of the
// system libraries, and uninstall with and without --purge. The update road through the real
// window is in tests/e2e/installed_update_e2e_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/desktop_entry.hpp"
#include "e2e/process.hpp"
#include "e2e/rig.hpp"
#include "e2e/test_home.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kIdentifier = "com.vantoro.nuvo.manager";

std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "_" + info->name();
}

struct Outcome {
  int code = -1;
  std::string out;  // standard output and error together
};

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = TestHome::create(test_name());
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    fs::create_directories(home_->root() / "tmp");
  }

  fs::path data() const { return home_->data_home(); }
  fs::path root() const { return data() / "nuvo-manager"; }
  fs::path entry() const {
    return data() / "applications" / (std::string(kIdentifier) + ".desktop");
  }
  fs::path launcher() const { return home_->home() / ".local" / "bin" / "nuvo-manager"; }

  // Runs `argv` in the private home with its standard input on /dev/null, as a user's
  // double-click or a script would (so the installer asks nothing).
  Outcome run(const std::vector<std::string>& argv) {
    SpawnOptions spec;
    spec.argv = argv;
    spec.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                "TMPDIR=" + (home_->root() / "tmp").string()};
    for (const auto& [name, value] : home_->variables()) spec.env.push_back(name + "=" + value);
    spec.stdout_path = home_->logs() / ("run-" + std::to_string(++runs_) + ".out");
    spec.stderr_path = spec.stdout_path;
    auto child = Process::spawn(spec);
    if (!child) return {-1, child.error()};
    Outcome result;
    result.code = child->wait_for(120s).value_or(-1);
    result.out = read_text(spec.stdout_path);
    return result;
  }

  Outcome install(const fs::path& package = NUVO_PACKAGE) { return run({"sh", package.string()}); }

  // Every file and link under the home, relative to it (folders are not files of anyone's).
  std::set<std::string> files_in_home() const {
    std::set<std::string> files;
    for (auto it = fs::recursive_directory_iterator(home_->home());
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink() || it->is_regular_file())
        files.insert(fs::relative(it->path(), home_->home()).string());
    }
    return files;
  }

  // A desktop tool's verdict on a file: its exit code and what it said.
  Outcome check_with(const std::vector<std::string>& argv) { return run(argv); }

  std::optional<TestHome> home_;
  int runs_ = 0;
};

TEST_F(InstallerTest, InstallsForTheUserWhereTheDesktopFindsItAndItsToolsAcceptIt) {
  const Outcome installed = install();
  ASSERT_EQ(installed.code, 0) << installed.out;
  const fs::path version = root() / NUVO_THIS_VERSION;
  EXPECT_NE(installed.out.find("The program is in " + version.string()), std::string::npos)
      << installed.out;

  // The version's folder, the "current" link to it and the launcher through that link.
  EXPECT_TRUE(fs::is_regular_file(version / "bin" / "nuvo-manager"));
  EXPECT_EQ(fs::read_symlink(root() / "current"), fs::path(NUVO_THIS_VERSION));
  EXPECT_EQ(fs::read_symlink(launcher()), root() / "current" / "bin" / "nuvo-manager");
  EXPECT_EQ(fs::canonical(launcher()), fs::canonical(version / "bin" / "nuvo-manager"));

  // One entry for the program, shown in the menu, starting it through "current".
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(data() / "applications"))
    entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{std::string(kIdentifier) + ".desktop"});
  const auto group = parse_key_file(read_text(entry()))["Desktop Entry"];
  const std::string program = (root() / "current" / "bin" / "nuvo-manager").string();
  EXPECT_EQ(group.value("Exec"), expected_exec(program));
  EXPECT_EQ(group.value("TryExec"), program);
  EXPECT_EQ(group.value("NoDisplay"), "<missing>");
  EXPECT_EQ(group.value("Icon"), kIdentifier);
  EXPECT_EQ(group.value("MimeType"), "x-scheme-handler/nuvo;");
  for (const std::string size : {"32x32", "128x128", "128x128@2", "256x256"}) {
    EXPECT_TRUE(fs::is_regular_file(data() / "icons" / "hicolor" / size / "apps" /
                                    (std::string(kIdentifier) + ".png")))
        << size;
  }

  const Outcome entry_check = check_with({"desktop-file-validate", entry().string()});
  EXPECT_EQ(entry_check.code, 0) << entry_check.out;
  const Outcome metainfo_check = check_with(
      {"appstreamcli", "validate", "--no-net", "--pedantic",
       (version / "share" / "metainfo" / (std::string(kIdentifier) + ".metainfo.xml")).string()});
  EXPECT_EQ(metainfo_check.code, 0) << metainfo_check.out;
}

// The install rules alone, as a distribution or a user's own prefix uses them: the entry names the
// program by its absolute path, quoted as the Desktop Entry rules want.
class InstallRulesTest : public InstallerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(InstallRulesTest, PutEverythingUnderThePrefixAndTheEntryStartsTheProgramThere) {
  const fs::path prefix = home_->root() / GetParam();
  const Outcome installed = run({"cmake", "--install", NUVO_BUILD_DIR, "--component", "program",
                             "--prefix", prefix.string()});
  ASSERT_EQ(installed.code, 0) << installed.out;
  const fs::path installed_entry =
      prefix / "share" / "applications" / (std::string(kIdentifier) + ".desktop");
  const fs::path metainfo =
      prefix / "share" / "metainfo" / (std::string(kIdentifier) + ".metainfo.xml");
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / "nuvo-manager"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "icons" / "hicolor" / "128x128" / "apps" /
                                  (std::string(kIdentifier) + ".png")));
  const auto group = parse_key_file(read_text(installed_entry))["Desktop Entry"];
  EXPECT_EQ(group.value("Exec"), expected_exec((prefix / "bin" / "nuvo-manager").string()));

  const Outcome entry_check = check_with({"desktop-file-validate", installed_entry.string()});
  EXPECT_EQ(entry_check.code, 0) << entry_check.out;
  const Outcome metainfo_check =
      check_with({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()});
  EXPECT_EQ(metainfo_check.code, 0) << metainfo_check.out;
}

INSTANTIATE_TEST_SUITE_P(Prefixes, InstallRulesTest,
                         ::testing::Values(std::string("usr"),
                                           std::string("a prefix \"with\" $x `y` 100%")),
                         [](const auto& info) {
                           return info.index == 0 ? std::string("Plain")
                                                  : std::string("ThatNeedsQuoting");
                         });

TEST_F(InstallerTest, InstallingAgainKeepsTheVersionInUseUntilTheNewCopyIsInPlace) {
  ASSERT_EQ(install().code, 0);
  // What an install killed halfway leaves: a half-copied folder and a link never swapped in.
  fs::create_directories(root() / ("." + std::string(NUVO_THIS_VERSION) + ".partial-99999/bin"));
  fs::create_symlink("nowhere", root() / ".current.new-99999");

  // The same version again goes into a folder beside the one in use, and only then becomes the
  // one in use; the one it replaced stays (it has not seen the new copy start); a third install
  // removes that one.
  for (int i = 0; i < 2; ++i) {
    const Outcome again = install();
    ASSERT_EQ(again.code, 0) << again.out;
  }
  std::set<std::string> entries;
  for (const auto& e : fs::directory_iterator(root())) entries.insert(e.path().filename().string());
  const std::string in_use = fs::read_symlink(root() / "current").string();
  EXPECT_EQ(entries.size(), 4u) << ::testing::PrintToString(entries);  // 2 versions, current, .lock
  EXPECT_TRUE(entries.contains(".lock"));
  EXPECT_TRUE(entries.contains(in_use));
  EXPECT_TRUE(fs::is_regular_file(root() / in_use / "bin" / "nuvo-manager"));
  EXPECT_EQ(fs::canonical(launcher()), fs::canonical(root() / in_use / "bin" / "nuvo-manager"));
}

TEST_F(InstallerTest, AMissingSystemLibraryIsNamedWithItsPackageAndNothingChanges) {
  // The package as it unpacks, with a program that needs a library this system lacks.
  const fs::path unpacked = home_->root() / "unpacked";
  const Outcome unpack = run({"sh", NUVO_PACKAGE, "--noexec", "--target", unpacked.string()});
  ASSERT_EQ(unpack.code, 0) << unpack.out;
  fs::copy_file(NUVO_NEEDS_ABSENT, unpacked / "files" / "bin" / "nuvo-manager",
                fs::copy_options::overwrite_existing);
  std::ofstream(unpacked / "libraries", std::ios::app) << "libnuvo-absent.so.1 libnuvo-absent1\n";
  const auto before = files_in_home();

  for (const std::string mode : {"", "--passive"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> argv = {(unpacked / "install.sh").string()};
    if (!mode.empty()) argv.push_back(mode);
    const Outcome refused = run(argv);
    EXPECT_EQ(refused.code, 3) << refused.out;
    EXPECT_NE(refused.out.find("missing: libnuvo-absent.so.1"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("Install them with: sudo apt install libnuvo-absent1\n"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("Nothing was changed."), std::string::npos) << refused.out;
  }
  // Only the passive run's log, which says so.
  auto after = files_in_home();
  EXPECT_EQ(after.erase(".local/state/nuvo-manager/install.log"), 1u);
  EXPECT_EQ(after, before);
}

TEST_F(InstallerTest, UninstallLeavesOnlyTheUsersDataAndPurgeRemovesThatToo) {
  ASSERT_EQ(install().code, 0);
  // What the program leaves as it runs: the user's data (sign-in, engine, plugins, the engine
  // store, the page's storage), the web view's cache, and the default handler among the user's
  // other associations.
  const std::vector<fs::path> user_data = {
      data() / "Vantoro" / "Nuvo" / ".access",
      data() / "Vantoro" / "Nuvo" / "engine" / "Engine.exe",
      data() / "Vantoro" / "Nuvo" / "plugins" / "notes" / "index.html",
      data() / kIdentifier / "engine.json",
      data() / kIdentifier / "webview" / "localstorage" / "app_localhost_0.localstorage",
  };
  for (const auto& file : user_data) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "kept\n";
  }
  fs::create_directories(home_->cache_home() / kIdentifier / "webview");
  std::ofstream(home_->cache_home() / kIdentifier / "webview" / "cache") << "x";
  std::ofstream(home_->config_home() / "mimeapps.list")
      << "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/nuvo=" << kIdentifier
      << ".desktop\n";

  const Outcome removed = run({"sh", NUVO_PACKAGE, "--uninstall"});
  ASSERT_EQ(removed.code, 0) << removed.out;
  std::set<std::string> expected = {".config/mimeapps.list"};
  for (const auto& file : user_data) expected.insert(fs::relative(file, home_->home()).string());
  EXPECT_EQ(files_in_home(), expected);
  EXPECT_EQ(read_text(home_->config_home() / "mimeapps.list"),
            "[Default Applications]\ntext/html=browser.desktop\n");

  const Outcome purged = run({"sh", NUVO_PACKAGE, "--uninstall", "--purge"});
  ASSERT_EQ(purged.code, 0) << purged.out;
  EXPECT_EQ(files_in_home(), std::set<std::string>{".config/mimeapps.list"});
}

}  // namespace
}  // namespace nuvo::e2e
