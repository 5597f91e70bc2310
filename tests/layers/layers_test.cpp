// The layers of the source tree, kept: no include points up the picture, and the toolkit and
// process headers stay in the shell and the platform layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "layer_rule.hpp"

namespace nuvo::layers {
namespace {

namespace fs = std::filesystem;

// Builds one "file:line: #include name: reason" line per violation, so a failing expectation
// prints every offending include at once. An empty list gives an empty string.
std::string describe(const std::vector<Violation>& violations) {
  std::string text;
  for (const Violation& v : violations)
    text +=
        v.file + ":" + std::to_string(v.line) + ": #include " + v.include + ": " + v.reason + "\n";
  return text;
}

// Runs the check over the real source tree at NUVO_SOURCE_DIR. The test passes only when
// check_tree finds nothing; otherwise the message lists every violation found.
TEST(Layers, TheSourceTreeKeepsTheLayers) {
  LayerCheck check(NUVO_SOURCE_DIR);
  const auto violations = check.check_tree();
  EXPECT_TRUE(violations.empty()) << describe(violations);
}

// A small tree of its own: one file per case, each checked on its own.
class LayerRule : public ::testing::Test {
 protected:
  // Each test gets its own folder under the gtest temp dir, named after the test. The folder is
  // removed first, so files left by an earlier run cannot add violations.
  void SetUp() override {
    root_ =
        fs::path(::testing::TempDir()) /
        ("layers-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    // The fixed headers give every layer a target. app_impl.hpp includes GTK directly; inner.hpp
    // reaches GTK only through app_impl.hpp, which is the indirect case the lib/startup.cpp case
    // relies on; app_handle.hpp includes the app-config header from the shell.
    write("src/shell/app_impl.hpp", "#pragma once\n#include <gtk/gtk.h>\n");
    write("src/shell/app_handle.hpp", "#pragma once\n#include \"app_config.hpp\"\n");
    write("src/shell/facilities/inner.hpp", "#pragma once\n#include \"shell/app_impl.hpp\"\n");
    write("src/commands/auth/auth.hpp", "#pragma once\n#include <string>\n");
    write("src/utils/fs.hpp", "#pragma once\n");
    write("src/lib/startup.hpp", "#pragma once\n");
    write("src/platform/process.hpp", "#pragma once\n");
    write("app-config/app_config.hpp", "#pragma once\n");
    // Only the template build_settings.hpp.in exists, not build_settings.hpp, yet the
    // endpoints.hpp case expects a quoted build_settings.hpp include to be allowed.
    write("app-config/build_settings.hpp.in", "#pragma once\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates any missing parent folders, then writes or overwrites the file. The temporary ofstream
  // is flushed and closed at the end of the statement, before any check reads the file.
  void write(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }

  fs::path root_;
};

TEST_F(LayerRule, RefusesWhatPointsUpOrBringsTheToolkitAbove) {
  struct Case {
    std::string file;
    std::string include;
    std::string reason;  // empty: allowed
  };
  const Case cases[] = {
      // Down the picture, or within a layer: allowed.
      {"src/commands/news/news.cpp", "\"shell/app_handle.hpp\"", ""},
      {"src/commands/news/news.cpp", "\"commands/auth/auth.hpp\"", ""},
      {"src/commands/api/endpoints.hpp", "\"build_settings.hpp\"", ""},
      {"src/shell/app.cpp", "\"app_config.hpp\"", ""},
      {"src/shell/app.cpp", "<gtk/gtk.h>", ""},
      {"src/platform/process_linux.cpp", "<sys/wait.h>", ""},
      {"src/lib/startup.cpp", "\"utils/fs.hpp\"", ""},
      {"src/main.cpp", "\"lib/startup.hpp\"", ""},
      // Up the picture.
      {"src/utils/fs.cpp", "\"commands/auth/auth.hpp\"", "points up: utils includes commands"},
      {"src/shell/app.cpp", "\"utils/fs.hpp\"", "points up: shell includes utils"},
      {"src/platform/files.cpp", "\"app_config.hpp\"", "points up: platform includes app-config"},
      {"app-config/app_config.cpp", "\"shell/app_handle.hpp\"",
       "points up: app-config includes shell"},
      // The toolkit and the process interface above the shell, directly or through our headers.
      {"src/commands/news/news.cpp", "<webkit2/webkit2.h>",
       "a GTK, WebKit, GLib, libsecret or process header outside src/shell and src/platform"},
      {"src/commands/engine/engine.cpp", "<unistd.h>",
       "a GTK, WebKit, GLib, libsecret or process header outside src/shell and src/platform"},
      {"app-config/app_config.cpp", "<glib.h>",
       "a GTK, WebKit, GLib, libsecret or process header outside src/shell and src/platform"},
      {"src/lib/startup.cpp", "\"shell/facilities/inner.hpp\"",
       "brings in gtk/gtk.h (through shell/app_impl.hpp), which belongs to src/shell and "
       "src/platform"},
      // Nothing of the layers.
      {"src/commands/news/news.cpp", "\"e2e/rig.hpp\"", "not a header of any layer"},
  };
  for (const Case& c : cases) {
    write(c.file, "// case\n#include " + c.include + "\n");
    LayerCheck check(root_);
    const auto violations = check.check_file(c.file);
    if (c.reason.empty()) {
      EXPECT_TRUE(violations.empty()) << c.file << " " << c.include << "\n" << describe(violations);
    } else {
      // ASSERT rather than EXPECT, so violations[0] is read only when exactly one violation
      // exists.
      ASSERT_EQ(violations.size(), 1u) << c.file << " " << c.include << "\n"
                                       << describe(violations);
      EXPECT_EQ(violations[0].reason, c.reason) << c.file << " " << c.include;
      EXPECT_EQ(violations[0].line, 2);
    }
    fs::remove(root_ / c.file);
  }
}

// Files under tests/ and tools/ belong to no layer. Their GTK, process and lib includes are
// ignored, and only news.cpp, where commands points up at lib, is reported.
TEST_F(LayerRule, ChecksEveryFileOfTheLayersAndNothingElse) {
  write("src/commands/news/news.cpp", "#include \"lib/startup.hpp\"\n");
  write("tests/lib/startup_test.cpp", "#include <gtk/gtk.h>\n#include \"lib/startup.hpp\"\n");
  write("tools/gen.cpp", "#include <unistd.h>\n");
  LayerCheck check(root_);
  const auto violations = check.check_tree();
  ASSERT_EQ(violations.size(), 1u) << describe(violations);
  EXPECT_EQ(violations[0].file, "src/commands/news/news.cpp");
  EXPECT_EQ(violations[0].reason, "points up: commands includes lib");
}

// Of the six lines, only those with a literal <...> or "..." name count. Spaces around # and a tab
// before the name are accepted; a commented line, a #define and a macro include are not. Lines are
// numbered from 1, so the tab line is 6.
TEST(LayerRuleIncludes, ReadsIncludeLinesAsThePreprocessorDoes) {
  const auto found = includes_of(
      "#include <a.h>\n"
      "  #  include \"b/c.hpp\"  // why\n"
      "// #include \"commented.hpp\" is not read: the line does not start with #\n"
      "#define X 1\n"
      "#include MACRO_NAME\n"
      "#include\t<d>\n");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "a.h");
  EXPECT_TRUE(found[0].system);
  EXPECT_EQ(found[1].name, "b/c.hpp");
  EXPECT_FALSE(found[1].system);
  EXPECT_EQ(found[1].line, 2);
  EXPECT_EQ(found[2].name, "d");
  EXPECT_EQ(found[2].line, 6);
}

}  // namespace
}  // namespace nuvo::layers
