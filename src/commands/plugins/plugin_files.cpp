#include "commands/plugins/plugin_files.hpp"

#include <optional>
#include <utility>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "utils/failure.hpp"

namespace nuvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCreateDirectoryPrefix = "Failed to create directory: ";
constexpr std::string_view kCleanOldDirectoryPrefix = "Failed to clean old directory: ";
constexpr std::string_view kReadZipPrefix = "Failed to read zip: ";
constexpr std::string_view kCreateFolderPrefix = "Failed to create folder: ";
constexpr std::string_view kCreatePathPrefix = "Failed to create path: ";
constexpr std::string_view kCreateFilePrefix = "Failed to create file: ";
constexpr std::string_view kCopyFilePrefix = "Failed to copy file: ";

// The entry's executable bits come on top; nothing else of its mode does.
constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Removes the folder it holds when it goes, unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (!path_.empty()) (void)platform::remove_tree(path_);
  }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

std::expected<void, std::string> write_entry(platform::ZipArchive& archive, std::size_t index,
                                             const fs::path& root) {
  auto entry = archive.entry(index);
  if (!entry) return fail(kReadZipPrefix, entry.error());
  // Only normal components are left of the name, so the path stays below root.
  const fs::path out = root / entry->sanitized_path();
  if (entry->is_folder()) {
    if (auto made = platform::make_directories(out, kExecutableMode); !made)
      return fail(kCreateFolderPrefix, made.error());
    return {};
  }
  // An entry without a folder entry of its own still gets its folders.
  if (auto made = platform::make_directories(out.parent_path(), kExecutableMode); !made)
    return fail(kCreatePathPrefix, made.error());
  auto written = archive.extract_to_file(index, out, kFileMode);
  if (written) return {};
  using Step = platform::ZipExtractError::Step;
  switch (written.error().step) {
    case Step::read:
      return fail(kReadZipPrefix, written.error().message);
    case Step::create:
      return fail(kCreateFilePrefix, written.error().message);
    default:
      return fail(kCopyFilePrefix, written.error().message);
  }
}

bool exists_here(const fs::path& path) {
  std::error_code ignored;
  // The path itself, also a link that points nowhere.
  return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace

std::expected<fs::path, std::string> plugin_target_folder(const fs::path& plugins_root,
                                                          std::string_view plugin_path) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalidPluginPath)); };
  if (plugin_path.empty() || plugin_path.find("..") != std::string_view::npos ||
      plugin_path.front() == '/' || plugin_path.front() == '\\' ||
      (plugin_path.size() >= 2 && plugin_path[1] == ':') ||
      plugin_path.find('\0') != std::string_view::npos)
    return invalid();

  // Both separators give nested folders; empty and "." components name nothing.
  fs::path relative;
  while (!plugin_path.empty()) {
    const std::size_t cut = plugin_path.find_first_of("/\\");
    const std::string_view part = plugin_path.substr(0, cut);
    plugin_path = cut == std::string_view::npos ? std::string_view() : plugin_path.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    relative /= std::string(part);
  }
  if (relative.empty()) return invalid();
  return plugins_root / relative;
}

std::expected<void, std::string> install_plugin_files(platform::ZipArchive& archive,
                                                      const fs::path& target,
                                                      const api::EntryDone& on_entry) {
  const fs::path parent = target.parent_path();
  const std::string leaf = target.filename().string();
  if (auto made = platform::make_directories(parent, kExecutableMode); !made)
    return fail(kCreateDirectoryPrefix, made.error());
  auto staging = platform::make_unique_directory(parent, "." + leaf + ".install-");
  if (!staging) return fail(kCreateDirectoryPrefix, staging.error());
  RemoveOnExit staging_cleanup(*staging);

  const std::size_t count = archive.size();
  for (std::size_t index = 0; index < count; ++index) {
    if (auto written = write_entry(archive, index, *staging); !written) return written;
    if (on_entry) on_entry(index + 1, count);
  }

  // The earlier release steps aside whole, so that it can come back if the new one cannot take
  // its place.
  std::optional<fs::path> old;
  if (exists_here(target)) {
    auto moved = platform::move_to_unique_name(target, "." + leaf + ".old-");
    if (!moved) return fail(kCleanOldDirectoryPrefix, moved.error());
    old = std::move(*moved);
  }
  std::error_code renamed;
  fs::rename(*staging, target, renamed);
  if (renamed) {
    if (old) {
      std::error_code ignored;
      fs::rename(*old, target, ignored);
    }
    return fail(kCreateDirectoryPrefix, platform::os_error_text(renamed.value()));
  }
  staging_cleanup.release();
  if (old) {
    if (auto removed = platform::remove_tree(*old); !removed)
      return fail(kCleanOldDirectoryPrefix, removed.error());
  }
  return {};
}

}  // namespace nuvo
