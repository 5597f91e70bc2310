#include "commands/plugins/plugin_files.hpp"

#include <algorithm>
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

// What make_unique_directory and move_to_unique_name add to a stem.
constexpr std::size_t kUniqueLetters = 12;
constexpr std::string_view kStagingMark = ".install-";
constexpr std::string_view kOldMark = ".old-";

// The stem of the hidden working names beside the folder `leaf` in `parent`: "." + leaf + mark,
// with the leaf cut short (at a character's start) where the whole name would not fit, so any
// folder name that fits has working names that fit too.
std::string working_stem(const fs::path& parent, const std::string& leaf, std::string_view mark) {
  const std::size_t room = platform::max_name_length(parent);
  const std::size_t fixed = 1 + mark.size() + kUniqueLetters;
  std::size_t keep = leaf.size();
  if (fixed + keep > room) {
    keep = room > fixed ? room - fixed : 0;
    // Not inside a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80) --keep;
  }
  return "." + leaf.substr(0, keep) + std::string(mark);
}

bool is_working_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + kUniqueLetters || !name.starts_with(stem)) return false;
  return std::ranges::all_of(name.substr(stem.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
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
  const std::string staging_stem = working_stem(parent, leaf, kStagingMark);
  const std::string old_stem = working_stem(parent, leaf, kOldMark);
  // What a killed install of this folder left: a half-filled new release, a half-removed old one.
  platform::sweep_leftovers(parent, [&](std::string_view name) {
    return is_working_name(name, staging_stem) || is_working_name(name, old_stem);
  });

  auto staging = platform::make_unique_directory(parent, staging_stem);
  if (!staging) return fail(kCreateDirectoryPrefix, staging.error());
  RemoveOnExit staging_cleanup(*staging);
  // Held while this install works on it, so that another install's sweep leaves it alone.
  auto staging_held = platform::hold_entry(*staging);
  if (!staging_held) return fail(kCreateDirectoryPrefix, staging_held.error());

  const std::size_t count = archive.size();
  for (std::size_t index = 0; index < count; ++index) {
    if (auto written = write_entry(archive, index, *staging); !written) return written;
    if (on_entry) on_entry(index + 1, count);
  }

  // The earlier release steps aside whole, so that it can come back if the new one cannot take
  // its place. It is held from before the move, so no sweep takes it meanwhile.
  std::optional<fs::path> old;
  platform::HeldEntry old_held;
  if (exists_here(target)) {
    if (auto held = platform::hold_entry(target)) old_held = std::move(*held);
    auto moved = platform::move_to_unique_name(target, old_stem);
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
  // The new release is whole and in place: an old one that does not go away completely is only
  // a hidden leftover, for the next install of this folder to sweep.
  if (old) (void)platform::remove_tree(*old);
  return {};
}

}  // namespace nuvo
