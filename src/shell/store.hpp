// The key-value store: JSON files in the application's own data folder, one store object per file
// within the process, saved 100 ms after the last change and at exit. Plain C++; safe from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvo::shell {

class Store {
 public:
  // A missing or unreadable file gives an empty store.
  explicit Store(std::filesystem::path path,
                 std::chrono::milliseconds auto_save = std::chrono::milliseconds(100));
  ~Store();  // saves pending changes
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  [[nodiscard]] std::optional<nlohmann::json> get(std::string_view key) const;
  void set(std::string_view key, nlohmann::json value);
  [[nodiscard]] bool has(std::string_view key) const;
  bool remove(std::string_view key);  // true when the key was there
  void clear();
  [[nodiscard]] std::vector<std::string> keys() const;
  [[nodiscard]] std::vector<nlohmann::json> values() const;
  [[nodiscard]] std::vector<std::pair<std::string, nlohmann::json>> entries() const;
  [[nodiscard]] std::size_t length() const;
  // Replaces the content with the file's (empty when missing or unreadable).
  void reload();

  // Writes the whole store now: a temporary file beside it, then a rename, so a crash never
  // leaves half a file.
  std::expected<void, std::string> save();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  void changed();  // under mutex_
  void saver_loop();
  std::expected<void, std::string> write_locked();

  const std::filesystem::path path_;
  const std::chrono::milliseconds auto_save_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, nlohmann::json, std::less<>> data_;
  bool dirty_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point due_;
  std::thread saver_;
};

// Every store of the program by file name, in one folder.
class StoreCollection {
 public:
  // `folder` is resolved on each open, so a failure to find it is the open's error.
  using FolderResolver = std::function<std::expected<std::filesystem::path, std::string>()>;
  explicit StoreCollection(FolderResolver folder,
                           std::chrono::milliseconds auto_save = std::chrono::milliseconds(100));

  // The store of `file` (a plain relative path inside the folder), the same object every time.
  std::expected<std::shared_ptr<Store>, std::string> open(std::string_view file);

  // Saves every open store; the first error, if any.
  std::expected<void, std::string> save_all();

 private:
  FolderResolver folder_;
  std::chrono::milliseconds auto_save_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores_;
};

}  // namespace nuvo::shell
