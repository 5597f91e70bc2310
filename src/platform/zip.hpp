// Reading a ZIP archive that is held whole in memory: the entries in index order, their names,
// the safe relative path of each, and an entry's content streamed straight into a file. Stored,
// deflate, bzip2 and Zstandard entries. Errors are the reader's own texts, for the caller to pass
// on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace nuvo::platform {

// The path that an entry name stands for inside the folder it is extracted to: the name up to
// its first NUL, with "/" and "\" both taken as separators, keeping only normal components. A
// drive prefix ("C:"), a UNC prefix ("//server/share"), a leading root, "." and ".." are dropped,
// so the result never leaves the folder. Empty when nothing is left.
[[nodiscard]] std::filesystem::path sanitized_entry_path(std::string_view name);

struct ZipEntry {
  std::size_t index = 0;
  // The stored name up to its first NUL, with every "\" turned into "/" (as the reader
  // normalises names). A name flagged as UTF-8 comes back in UTF-8 (composed, NFC); any other
  // name comes back as its bytes.
  std::string name;
  std::uint64_t size = 0;  // the decompressed size that the archive states

  // The entry is a folder when its name ends with "/".
  [[nodiscard]] bool is_folder() const { return !name.empty() && name.back() == '/'; }
  [[nodiscard]] std::filesystem::path sanitized_path() const { return sanitized_entry_path(name); }
};

// Which step of writing an entry out failed, so that each caller can put its own words first.
struct ZipExtractError {
  enum class Step {
    read,     // the entry itself cannot be read (the reader's text)
    create,   // the file cannot be created or truncated (an OS error text)
    copy,     // the content cannot be decompressed (the reader's text) or written (an OS text)
    replace,  // the finished file cannot take the target's place (an OS error text)
  };
  Step step;
  std::string message;
};

// What one archive may put on the disk, against an archive made to fill it: a few kilobytes
// can expand to gigabytes, or list millions of entries.
struct ZipLimits {
  // The content that all extractions from the archive write together.
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
  std::size_t max_entries = std::numeric_limits<std::size_t>::max();
};

// "ZIP archive has more than N entries, the most one install may take".
[[nodiscard]] std::string zip_too_many_entries_text(std::size_t limit);
// "ZIP entry NAME goes past N bytes, the most one install may write".
[[nodiscard]] std::string zip_too_much_content_text(std::string_view name, std::uint64_t limit);
// "ZIP entry NAME holds more than the N bytes its header declares".
[[nodiscard]] std::string zip_past_declared_size_text(std::string_view name,
                                                      std::uint64_t declared);

// An entry's content written out whole under a hidden name of its own beside its target, not yet
// in the target's place. Held (platform/files.hpp HeldEntry) while it exists, so a sweep of
// leftovers leaves it alone; removed when dropped without commit(). Move-only.
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The file's identity on its file system, which it keeps through the rename: st_dev, st_ino.
  [[nodiscard]] std::uint64_t device() const { return device_; }
  [[nodiscard]] std::uint64_t inode() const { return inode_; }

  // Renames the file over the target. The OS error text when the rename is refused (a folder
  // where the file belongs); the file is then still staged.
  [[nodiscard]] std::expected<void, std::string> commit();

 private:
  friend class ZipArchive;
  StagedFile(std::filesystem::path path, std::filesystem::path target, std::uint64_t device,
             std::uint64_t inode, std::shared_ptr<void> hold);
  std::filesystem::path path_;
  std::filesystem::path target_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::shared_ptr<void> hold_;  // the HeldEntry, kept out of this header
};

// The name stem of the files that extract_beside stages for `target`: "." + its name + ".";
// six letters and digits follow it.
[[nodiscard]] std::string staged_file_stem(const std::filesystem::path& target);

class ZipArchive {
 public:
  // Reads the archive's directory. The buffer is not copied: it must outlive the archive.
  // Fails with the reader's text when `data` is not a readable ZIP archive, and with
  // zip_too_many_entries_text when it lists more entries than `limits` let in.
  //
  // The extractions then hold to `limits.max_bytes` together and each entry to the size its
  // header declares: an entry that would go past either is refused (Step::read, before its
  // file is touched, when its declared size alone goes past; Step::copy, with the bytes written so
  // far, when its content runs past its declaration).
  [[nodiscard]] static std::expected<ZipArchive, std::string> open(
      std::span<const std::uint8_t> data, ZipLimits limits = {});

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // The number of entries. When one entry's header is damaged, the entries after it cannot be
  // reached: the count then ends with the damaged one, whose entry() answers the error.
  [[nodiscard]] std::size_t size() const;

  // The entry at `index` (0 to size() - 1), or the reader's text when it cannot be read.
  [[nodiscard]] std::expected<ZipEntry, std::string> entry(std::size_t index) const;

  // Creates the file `target`, or truncates it, and decompresses the entry's content into it
  // without a copy in memory. The file gets `mode`, and the executable bits of the entry's own
  // Unix permissions on top when the entry carries them; the mode is set before the content goes
  // in, also on a file that existed. A symbolic-link entry writes its link text. Entries may be
  // extracted in any order; forward order is the cheap one.
  [[nodiscard]] std::expected<void, ZipExtractError> extract_to_file(
      std::size_t index, const std::filesystem::path& target, std::filesystem::perms mode);

  // Like extract_to_file, but `target` is replaced only once the whole content is written: the
  // content goes into a new file of a unique name beside it, which is then renamed over it.
  // Until then `target` stays as it was (a program running from it keeps its own file), and on
  // any failure the new file is removed again. The mode is that of extract_to_file. Fails at
  // Step::replace with the OS text when the rename is refused (a folder where the file belongs).
  [[nodiscard]] std::expected<void, ZipExtractError> extract_replacing(
      std::size_t index, const std::filesystem::path& target, std::filesystem::perms mode);

  // The first half of extract_replacing: the whole content in a new file beside `target` (the
  // mode of extract_to_file), which the caller renames into place with commit() when it is
  // ready. On failure nothing stays behind.
  [[nodiscard]] std::expected<StagedFile, ZipExtractError> extract_beside(
      std::size_t index, const std::filesystem::path& target, std::filesystem::perms mode);

 private:
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvo::platform
