// The key-value store: one object per file, the automatic save after the last change, the save
// at exit, unreadable files, concurrent writers, and whole-file replacement.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "e2e/test_home.hpp"
#include "file_size_limit.hpp"
#include "shell/store.hpp"

namespace nuvo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh home, with a stores folder under it that is not created beforehand.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = e2e::TestHome::create("store");
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    folder_ = home_->root() / "stores";
  }

  // The collection asks the lambda for its folder. auto_save is how long the store waits after a
  // change before writing it.
  StoreCollection collection(std::chrono::milliseconds auto_save = 100ms) {
    return StoreCollection([this]() -> std::expected<fs::path, std::string> { return folder_; },
                           auto_save);
  }

  // The parse does not throw. Missing files and text that is not JSON both give nullopt.
  static std::optional<nlohmann::json> read_json(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  // Waits (bounded) until the file holds `expected`.
  static bool eventually_holds(const fs::path& path, const nlohmann::json& expected) {
    // The file is checked every 5 ms, for up to 5 s.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms))
      if (read_json(path) == expected) return true;
    return false;
  }

  std::optional<e2e::TestHome> home_;
  fs::path folder_;
};

TEST_F(StoreTest, OneObjectPerFileAndPlainNamesOnly) {
  auto stores = collection();
  auto a = stores.open("engine.json");
  auto b = stores.open("engine.json");
  auto other = stores.open("other.json");
  auto nested = stores.open("dir/x.json");
  auto nested_again = stores.open("dir//x.json");
  ASSERT_TRUE(a && b && other && nested && nested_again);
  // get() here is the pointer inside the open result, so equal pointers mean the same store
  // object. "dir//x.json" gives the same store as "dir/x.json".
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(nested->get(), nested_again->get());
  EXPECT_NE(a->get(), other->get());
  // Empty names, names that climb out of the folder, absolute paths and names starting with "./"
  // are all refused.
  for (const char* bad : {"", "../escape.json", "/etc/passwd", "a/../../b.json", "./x.json"})
    EXPECT_FALSE(stores.open(bad)) << bad;
}

TEST_F(StoreTest, MissingOrUnreadableFilesGiveAnEmptyStore) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "broken.json") << "{not json";
  std::ofstream(folder_ / "array.json") << "[1,2]";
  // These are, in turn: invalid JSON, an array instead of an object, a directory named like a
  // store file, and nesting 100,000 levels deep.
  fs::create_directories(folder_ / "folder.json");
  // Deep enough to exhaust the stack of a recursive reader: it used to end the program.
  std::ofstream(folder_ / "deep.json")
      << R"({"k":)" << std::string(100'000, '[') << std::string(100'000, ']') << "}";
  auto stores = collection();
  for (const char* name :
       {"missing.json", "broken.json", "array.json", "folder.json", "deep.json"}) {
    auto store = stores.open(name);
    ASSERT_TRUE(store) << name;
    // Each of them opens without error as an empty store.
    EXPECT_EQ((*store)->length(), 0u) << name;
  }
}

TEST_F(StoreTest, SavesOnceTheChangesPause) {
  auto stores = collection(100ms);
  auto store = *stores.open("engine.json");
  store->set("is_installed", true);
  store->set("version", "1.2.3");
  // Nothing is written at once: the save waits for the changes to pause.
  EXPECT_FALSE(fs::exists(folder_ / "engine.json"));
  EXPECT_TRUE(
      eventually_holds(folder_ / "engine.json", {{"is_installed", true}, {"version", "1.2.3"}}));
  // A later change is saved again, and what another process reads is always a whole file.
  store->set("version.id", 7);
  EXPECT_TRUE(eventually_holds(folder_ / "engine.json",
                               {{"is_installed", true}, {"version", "1.2.3"}, {"version.id", 7}}));
  // After the save, engine.json is the only entry left in the folder.
  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(folder_)) leftovers.push_back(entry.path());
  EXPECT_EQ(leftovers.size(), 1u) << "a temporary file was left beside the store";
}

TEST_F(StoreTest, SaveAllWritesEveryOpenStoreAtOnce) {
  // A long delay, so that only the explicit save can have written the files.
  auto stores = collection(1h);
  (*stores.open("a.json"))->set("k", 1);
  (*stores.open("b.json"))->set("k", 2);
  // The one-hour delay means only save_all can have written these files.
  ASSERT_TRUE(stores.save_all());
  EXPECT_EQ(read_json(folder_ / "a.json"), nlohmann::json({{"k", 1}}));
  EXPECT_EQ(read_json(folder_ / "b.json"), nlohmann::json({{"k", 2}}));
}

TEST_F(StoreTest, ConcurrentWritersLoseNothing) {
  // The 5 ms auto-save keeps saves running while the writers change the store.
  auto stores = collection(5ms);
  constexpr int kThreads = 8, kKeys = 200;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&stores, t] {
        // Every thread opens the same store and writes 200 keys of its own, so 8 × 200 = 1600 keys
        // are expected.
        auto store = *stores.open("shared.json");
        for (int k = 0; k < kKeys; ++k) store->set(std::to_string(t) + ":" + std::to_string(k), k);
      });
  }
  auto store = *stores.open("shared.json");
  // The writers were joined at the end of the block above, so every set has finished.
  EXPECT_EQ(store->length(), static_cast<std::size_t>(kThreads * kKeys));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_json(folder_ / "shared.json")->size(), static_cast<std::size_t>(kThreads * kKeys));
}

TEST_F(StoreTest, ReplacesTheFileWholeAndReloads) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "engine.json") << R"({"path":"/old","keep":1})";
  auto stores = collection(1h);
  auto store = *stores.open("engine.json");
  EXPECT_EQ(store->get("path"), nlohmann::json("/old"));
  // Another writer holds the old file open: the rename gives it the old content whole.
  std::ifstream old_reader(folder_ / "engine.json");
  store->set("path", "/new");
  ASSERT_TRUE(store->save());
  std::string old_text((std::istreambuf_iterator<char>(old_reader)), {});
  EXPECT_EQ(old_text, R"({"path":"/old","keep":1})");
  // The "keep" key survives the save, and the keys are written in sorted order.
  EXPECT_EQ(read_json(folder_ / "engine.json"), nlohmann::json({{"keep", 1}, {"path", "/new"}}));

  std::ofstream(folder_ / "engine.json") << R"({"path":"/elsewhere"})";
  // reload drops the in-memory state and rereads the file, so "keep" is gone.
  store->reload();
  EXPECT_EQ(store->get("path"), nlohmann::json("/elsewhere"));
  EXPECT_FALSE(store->has("keep"));
}

TEST_F(StoreTest, EveryFileIsWrittenWithTwoSpacesPerLevel) {
  auto stores = collection(1h);
  auto store = *stores.open("other.json");
  store->set("nested", {{"list", {1, "two"}}, {"empty", nlohmann::json::object()}});
  store->set("flag", true);
  ASSERT_TRUE(store->save());
  std::ifstream in(folder_ / "other.json", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The expected text has two-space indents, sorted keys, an empty object written as {}, and no
  // trailing newline.
  EXPECT_EQ(bytes, R"({
  "flag": true,
  "nested": {
    "empty": {},
    "list": [
      1,
      "two"
    ]
  }
})");
}

TEST_F(StoreTest, ASaveThatFailsMidwayLeavesTheFileWhole) {
  auto stores = collection(1h);
  auto store = *stores.open("engine.json");
  store->set("path", "/old");
  ASSERT_TRUE(store->save());
  // A value of 64 KiB cannot fit under the 4096-byte limit set below.
  store->set("path", std::string(64 << 10, 'p'));
  {
    // The limit applies only until the end of this block.
    test_support::FileSizeLimit limit(4096);  // as a disk that fills up under the write
    ASSERT_TRUE(limit.ok());
    auto saved = store->save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "File too large (os error 27)");
  }
  // The file still holds the last successful save, and no partial file is left beside it.
  EXPECT_EQ(read_json(folder_ / "engine.json"), nlohmann::json({{"path", "/old"}}));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder_)) files.push_back(entry.path());
  EXPECT_EQ(files.size(), 1u) << "the unfinished file stayed";
  // What was not saved is still there and goes out with the next save.
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_json(folder_ / "engine.json")->at("path").get<std::string>().size(), 64u << 10);
}

TEST_F(StoreTest, AnUnwritableFolderFailsTheSaveAndKeepsTheData) {
  fs::create_directories(folder_.parent_path());
  // A regular file sits where the stores folder should be, so the folder cannot be created.
  std::ofstream(folder_) << "a file where the folder belongs";
  auto stores = collection(1h);
  auto store = stores.open("engine.json");
  ASSERT_TRUE(store);
  (*store)->set("k", 1);
  auto saved = (*store)->save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  // The failed save leaves the in-memory value in place.
  EXPECT_EQ((*store)->get("k"), nlohmann::json(1));
}

}  // namespace
}  // namespace nuvo::shell
