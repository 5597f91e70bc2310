// tools/asset_gen, run as the build runs it: over a folder of files, into a generated source.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one generator run leaves to check: its exit status, or -1 when it did not exit normally,
// and everything it wrote to standard error.
struct GeneratorRun {
  int exit_code;
  std::string error_output;
};

void write_file(const fs::path& path, std::string_view text) {
  // Creates missing parents first, so keys with folders such as assets/index-x.js can be written
  // directly.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AssetGen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "asset_gen_test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then names the new folder; each test gets
    // its own empty root.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dist_ = root_ / "dist";
    output_ = root_ / "out" / "embedded_assets.cpp";
    fs::create_directories(dist_);
  }
  void TearDown() override { fs::remove_all(root_); }

  GeneratorRun run_generator() const {
    const fs::path errors = root_ / "stderr.txt";
    // Each path is wrapped in single quotes for the shell, and standard error goes to a file so
    // the test can search it.
    const std::string command = std::string("'") + NUVO_ASSET_GEN + "' '" + dist_.string() + "' '" +
                                output_.string() + "' 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status; WIFEXITED separates a normal exit from a signal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(errors)};
  }

  fs::path root_, dist_, output_;
};

TEST_F(AssetGen, RefusesAFolderWithoutExactlyOneEntryScriptUnderAssets) {
  const struct {
    const char* name;
    std::vector<std::string> files;
  } cases[] = {
      {"no script", {"index.html", "assets/index-abc.css"}},
      {"script outside /assets/", {"index.html", "index-abc.js"}},
      {"two scripts", {"index.html", "assets/index-a.js", "assets/index-b.js"}},
      {"chunks without an entry", {"index.html", "assets/boot-a.js", "assets/news-b.js"}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty dist folder, so files from the previous case do not count.
    fs::remove_all(dist_);
    fs::create_directories(dist_);
    for (const auto& file : c.files) write_file(dist_ / file, "x");
    const GeneratorRun run = run_generator();
    EXPECT_NE(run.exit_code, 0) << c.name;
    EXPECT_NE(run.error_output.find("expected exactly one"), std::string::npos)
        << c.name << ": " << run.error_output;
    // A refused run must leave no generated source behind.
    EXPECT_FALSE(fs::exists(output_)) << c.name;
  }
}

TEST_F(AssetGen, RefusesAMissingFolder) {
  fs::remove_all(dist_);
  const GeneratorRun run = run_generator();
  EXPECT_NE(run.exit_code, 0);
  // The error message must name the missing folder by its path.
  EXPECT_NE(run.error_output.find(dist_.string()), std::string::npos) << run.error_output;
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(AssetGen, ListsEveryFileUnderItsSlashKeyInByteOrder) {
  // A chunk that the entry loads later sits beside it.
  for (const char* file :
       {"b.txt", "a/z.txt", "assets/index-x.js", "assets/boot-y.js", "A.txt", "index.html"}) {
    write_file(dist_ / file, file);
  }
  const GeneratorRun run = run_generator();
  ASSERT_EQ(run.exit_code, 0) << run.error_output;
  const std::string source = read_file(output_);

  // Each key must be found after the one before it, which checks byte order: uppercase A.txt sorts
  // before a/z.txt.
  std::size_t previous = 0;
  for (const char* key :
       {"/A.txt", "/a/z.txt", "/assets/boot-y.js", "/assets/index-x.js", "/b.txt", "/index.html"}) {
    // A key is matched where it opens a table entry: the quoted key followed by a brace.
    const auto at = source.find("{\"" + std::string(key) + "\", {");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, previous) << key;
    previous = at;
  }
  // The generated source must also carry one script hash in sha256 form.
  EXPECT_NE(source.find("CspHash::Kind::script, \"'sha256-"), std::string::npos);
}

TEST_F(AssetGen, LeavesAnUnchangedOutputUntouched) {
  write_file(dist_ / "index.html", "<!doctype html>");
  write_file(dist_ / "assets/index-x.js", "console.log(1)");
  ASSERT_EQ(run_generator().exit_code, 0);

  // Back-date the output: a rewrite would move its time forward to now.
  const auto old_time = fs::last_write_time(output_) - std::chrono::hours(1);
  fs::last_write_time(output_, old_time);
  const std::string first = read_file(output_);
  ASSERT_EQ(run_generator().exit_code, 0);
  // An identical second run must not rewrite the file, so the back-dated time survives.
  EXPECT_EQ(fs::last_write_time(output_), old_time);
  EXPECT_EQ(read_file(output_), first);

  // Changing the script's content must make the next run rewrite the output.
  write_file(dist_ / "assets/index-x.js", "console.log(2)");
  ASSERT_EQ(run_generator().exit_code, 0);
  EXPECT_NE(fs::last_write_time(output_), old_time);
  EXPECT_NE(read_file(output_), first);
}

}  // namespace
