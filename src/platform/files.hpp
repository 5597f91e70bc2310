// Whole-file reads and writes and folder creation, with the OS error text on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvo::platform {

// Creates `dir` and every missing parent; each folder made here gets `mode` (less the umask).
// A folder that exists already is fine. Fails with the OS error text, e.g. when a file stands
// where a folder should be.
[[nodiscard]] std::expected<void, std::string> make_directories(const std::filesystem::path& dir,
                                                                std::filesystem::perms mode);

// The whole content of the file at `path`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(
    const std::filesystem::path& path);

// Makes `bytes` the whole content of the file at `path`, creating it or replacing its content, in
// one write. The file ends with exactly `mode`, also when it existed with another one; the mode
// is set before the content goes in.
[[nodiscard]] std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::filesystem::perms mode);

// Makes `bytes` the whole content of the file at `path` so that a crash or a full disk at any
// moment leaves either the old content or the new, never a part: the bytes go to a new file
// beside it, are flushed to the disk, and that file is renamed over the old one. The file ends
// with exactly `mode`. On failure the old file is untouched and the new one is gone; the OS error
// text. A symbolic link at `path` is replaced, not written through.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes,
                                                            std::filesystem::perms mode);

// Like replace_file, but only where nothing exists yet: answers false, and leaves what is there
// alone, when something (even a dangling link) already stands at `path`. Two callers racing to
// create one file both learn which of them made it.
[[nodiscard]] std::expected<bool, std::string> create_file(const std::filesystem::path& path,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::filesystem::perms mode);

// Holds an exclusive lock on a folder (flock) for as long as it lives, against other threads and
// other processes that lock the same folder. A folder that cannot be opened or locked gives an
// empty lock: the caller goes on without it.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates a new folder with a name of its own inside `parent`: `stem` followed by random letters,
// so that two callers never share one. Answers its path; the OS error text when `parent` does not
// take a new folder. The folder gets 0755 (less the umask), as a folder made by hand would.
[[nodiscard]] std::expected<std::filesystem::path, std::string> make_unique_directory(
    const std::filesystem::path& parent, std::string_view stem);

// Renames `path` (a file or a folder) to a new name beside it, `stem` followed by random
// letters, never over anything that exists. Answers the new path, or the OS error text. Staying
// in the same folder means a folder moves even when it is not writable itself.
[[nodiscard]] std::expected<std::filesystem::path, std::string> move_to_unique_name(
    const std::filesystem::path& path, std::string_view stem);

// Removes `path` with everything below it; symbolic links are removed, never followed. Nothing
// there is fine. The OS error text of the first failure.
[[nodiscard]] std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// The longest file name, in bytes, that the file system of folder `dir` takes (255 when it does
// not say).
[[nodiscard]] std::size_t max_name_length(const std::filesystem::path& dir);

// A lock on a file or folder that an install holds while it works there (a half-written file, a
// folder being filled, an old release being removed). The system drops it when the process ends,
// however it ends, so what a killed install left behind can be told from work under way. It
// follows the entry through renames. Move-only; released when dropped.
class HeldEntry {
 public:
  HeldEntry() = default;
  HeldEntry(HeldEntry&& other) noexcept;
  HeldEntry& operator=(HeldEntry&& other) noexcept;
  HeldEntry(const HeldEntry&) = delete;
  HeldEntry& operator=(const HeldEntry&) = delete;
  ~HeldEntry();

 private:
  friend std::expected<HeldEntry, std::string> hold_entry(const std::filesystem::path& path,
                                                          bool wait);
  friend std::expected<HeldEntry, std::string> hold_open_file(int fd);
  explicit HeldEntry(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Holds the file or folder at `path` (not following a symbolic link). The OS error text when it
// cannot be opened, or when it is held already and `wait` is false; with `wait`, waits for it.
[[nodiscard]] std::expected<HeldEntry, std::string> hold_entry(const std::filesystem::path& path,
                                                               bool wait = false);

// Holds the file open as `fd`, through a descriptor of its own (closing `fd` keeps the hold).
[[nodiscard]] std::expected<HeldEntry, std::string> hold_open_file(int fd);

// Removes every entry of folder `dir` whose name `is_leftover` picks and that nobody holds,
// folders with their content. What cannot be removed (or is in use) stays, for a later sweep.
void sweep_leftovers(const std::filesystem::path& dir,
                     const std::function<bool(std::string_view name)>& is_leftover);

}  // namespace nuvo::platform
