#include "platform/zip.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace nuvo::platform {

namespace {

constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// libarchive turns UTF-8 names into the current locale's charset, and under the plain "C" locale
// (no setlocale call, a bare CI shell) every non-ASCII name fails. Reading under C.UTF-8 on this
// thread keeps names in UTF-8 whatever the process locale is.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() {
    static const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8);
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;
  ~Utf8LocaleScope() {
    if (previous_ != static_cast<locale_t>(0)) ::uselocale(previous_);
  }

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveFree>;

std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  if (text != nullptr && *text != '\0') return text;
  const int code = archive_errno(a);
  return code > 0 ? os_error_text(code) : "unknown ZIP archive error";
}

// One entry as the directory pass saw it: its record, or why it cannot be read.
struct Listed {
  std::optional<ZipEntry> entry;
  std::string error;
  mode_t mode = 0;
  bool size_known = false;  // the header declares the decompressed size
};

bool is_drive_prefix(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Drops the first `count` components of `text` (already with "/" separators).
std::string_view drop_components(std::string_view text, int count) {
  for (int i = 0; i < count && !text.empty(); ++i) {
    const std::size_t slash = text.find('/');
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  }
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Only an end-of-central-directory record (with its comment), saying there are no entries.
bool is_empty_zip(std::span<const std::uint8_t> data) {
  constexpr std::size_t kEndRecord = 22;
  if (data.size() < kEndRecord) return false;
  const std::size_t last = data.size() - kEndRecord;
  const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  for (std::size_t at = last + 1; at-- > first;) {
    if (read_le(data, at, 4) != 0x06054b50) continue;
    if (at + kEndRecord + read_le(data, at + 20, 2) != data.size()) continue;
    return read_le(data, at + 10, 2) == 0 && read_le(data, at + 12, 4) == 0;
  }
  return false;
}

}  // namespace

std::filesystem::path sanitized_entry_path(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  std::string text(name);
  for (char& c : text)
    if (c == '\\') c = '/';

  std::string_view rest = text;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && rest[1] == '/') {
      // Verbatim and device prefixes: //?/C:/..., //?/UNC/server/share/..., //./device/...
      rest.remove_prefix(2);
      const std::string_view first = rest.substr(0, rest.find('/'));
      rest = drop_components(rest, iequals(first, "UNC") ? 3 : 1);
    } else {
      rest = drop_components(rest, 2);  // //server/share
    }
  } else if (is_drive_prefix(rest)) {
    rest.remove_prefix(2);
  }

  std::filesystem::path path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == "." || part == "..") continue;
    path /= std::string(part);
  }
  return path;
}

namespace {

using Step = ZipExtractError::Step;

std::unexpected<ZipExtractError> extract_error(Step step, std::string message) {
  return std::unexpected(ZipExtractError{step, std::move(message)});
}

// Writes all of `size` bytes at `offset`; 0 or the errno of the failure.
int write_all_at(int fd, const void* bytes, std::size_t size, off_t offset) {
  const auto* cursor = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, cursor, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    cursor += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return 0;
}

// Closes `fd`; a failing close (which can carry a deferred write error) turns a success into a
// copy failure.
std::expected<void, ZipExtractError> close_with(int fd,
                                                std::expected<void, ZipExtractError> outcome) {
  if (::close(fd) != 0 && outcome) return extract_error(Step::copy, last_os_error_text());
  return outcome;
}

}  // namespace

struct ZipArchive::Impl {
  std::span<const std::uint8_t> data;
  ZipLimits limits;
  std::uint64_t written = 0;  // content written by every extraction so far
  std::vector<Listed> entries;
  Reader reader;
  // The entry whose header the reader has just read (its data not yet consumed), or none.
  std::size_t position = kNoPosition;

  std::expected<Reader, std::string> open_reader() const {
    Reader a(archive_read_new());
    if (!a) return std::unexpected(os_error_text(ENOMEM));
    // The seekable reader works from the central directory, so entries whose sizes sit in a data
    // descriptor, and stored ones among them, read correctly.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK)
      return std::unexpected(error_of(a.get()));
    return a;
  }

  // Reads the next header; the entry or why it cannot be read. `end` is set at the last entry.
  static Listed next(archive* a, std::size_t index, bool& end, bool& fatal) {
    archive_entry* header = nullptr;
    const int result = archive_read_next_header(a, &header);
    Listed listed;
    if (result == ARCHIVE_EOF) {
      end = true;
      return listed;
    }
    if (result < ARCHIVE_WARN) {
      fatal = result == ARCHIVE_FATAL;
      listed.error = error_of(a);
      return listed;
    }
    const char* name = archive_entry_pathname(header);
    if (name == nullptr) {
      listed.error = error_of(a);
      return listed;
    }
    ZipEntry entry;
    entry.index = index;
    entry.name = name;
    // The reader turns "\" into "/" only in names it can decode; one that is no UTF-8 kept it,
    // and "dir\" then did not read as a folder.
    std::ranges::replace(entry.name, '\\', '/');
    listed.size_known = archive_entry_size_is_set(header) != 0 && archive_entry_size(header) >= 0;
    entry.size = listed.size_known ? static_cast<std::uint64_t>(archive_entry_size(header)) : 0;
    listed.mode = archive_entry_mode(header);
    listed.entry = std::move(entry);
    return listed;
  }

  // Puts the reader on the header of entry `index`, reopening when it has passed it already.
  std::expected<archive_entry*, std::string> seek(std::size_t index) {
    if (!reader || position == kNoPosition || position >= index) {
      auto fresh = open_reader();
      if (!fresh) return std::unexpected(fresh.error());
      reader = std::move(*fresh);
      position = kNoPosition;
    }
    archive_entry* header = nullptr;
    while (position == kNoPosition || position < index) {
      const int result = archive_read_next_header(reader.get(), &header);
      if (result < ARCHIVE_WARN || result == ARCHIVE_EOF) {
        std::string error = result == ARCHIVE_EOF ? "ZIP entry missing" : error_of(reader.get());
        reader.reset();
        return std::unexpected(std::move(error));
      }
      position = position == kNoPosition ? 0 : position + 1;
    }
    return header;
  }

  // An entry with the reader on its header, and the mode its file gets: `mode` plus the entry's
  // own executable bits.
  struct Opened {
    archive_entry* header;
    mode_t mode;
    const Listed* listed;
  };

  [[nodiscard]] std::uint64_t budget_left() const {
    return written >= limits.max_bytes ? 0 : limits.max_bytes - written;
  }

  std::expected<Opened, ZipExtractError> start(std::size_t index, std::filesystem::perms mode) {
    if (index >= entries.size())
      return extract_error(Step::read, "no ZIP entry at index " + std::to_string(index));
    const Listed& listed = entries[index];
    if (!listed.entry) return extract_error(Step::read, listed.error);
    // Refused before its file is touched when its header alone says it is too much.
    if (listed.size_known && listed.entry->size > budget_left())
      return extract_error(Step::read,
                           zip_too_much_content_text(listed.entry->name, limits.max_bytes));
    auto header = seek(index);
    if (!header) return extract_error(Step::read, header.error());
    const mode_t entry_mode = archive_entry_mode(*header);
    mode_t file_mode = static_cast<mode_t>(mode & std::filesystem::perms::mask);
    if (S_ISREG(entry_mode)) file_mode |= entry_mode & (S_IXUSR | S_IXGRP | S_IXOTH);
    return Opened{*header, file_mode, &listed};
  }

  // Gives `fd` the entry's mode before any content goes in (open() leaves an existing file's mode
  // alone and applies the umask to a new one; mkostemp() makes it 0600), copies the content in and
  // closes it.
  std::expected<void, ZipExtractError> fill(const Opened& opened, int fd) {
    if (::fchmod(fd, opened.mode) != 0) {
      std::string error = last_os_error_text();
      ::close(fd);
      return extract_error(Step::create, std::move(error));
    }
    return close_with(fd, copy(opened, fd));
  }

  // The entry's content into `fd`, without a copy in memory, within its declared size and what
  // is left of the archive's budget.
  std::expected<void, ZipExtractError> copy(const Opened& opened, int fd) {
    const Listed& listed = *opened.listed;
    const std::string& name = listed.entry->name;
    std::uint64_t end = 0;  // how far the content reaches
    // Counted once the entry is done, also when it fails part-way: its bytes are on the disk.
    struct Count {
      std::uint64_t& written;
      const std::uint64_t& end;
      ~Count() { written += end; }
    } count{written, end};
    const std::uint64_t budget = budget_left();
    const bool link = S_ISLNK(archive_entry_mode(opened.header));
    const auto admit = [&](std::uint64_t reach) -> std::expected<void, ZipExtractError> {
      // The reader takes a link's text out of its data and states its size as 0.
      if (listed.size_known && !link && reach > listed.entry->size)
        return extract_error(Step::copy, zip_past_declared_size_text(name, listed.entry->size));
      if (reach > budget)
        return extract_error(Step::copy, zip_too_much_content_text(name, limits.max_bytes));
      return {};
    };
    // The reader keeps a link's target instead of data; it is the entry's content all the same.
    if (link) {
      const char* target = archive_entry_symlink(opened.header);
      const std::string_view text = target != nullptr ? target : "";
      if (auto admitted = admit(text.size()); !admitted) return admitted;
      if (const int error = write_all_at(fd, text.data(), text.size(), 0); error != 0)
        return extract_error(Step::copy, os_error_text(error));
      end = text.size();
      return {};
    }
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int result = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (result == ARCHIVE_EOF) return {};
      // A warning here is a checksum or size that does not match: the content is wrong.
      if (result != ARCHIVE_OK) {
        std::string error = error_of(reader.get());
        reader.reset();  // its state after a failed entry is not worth trusting
        return extract_error(Step::copy, std::move(error));
      }
      const std::uint64_t reach = static_cast<std::uint64_t>(offset) + size;
      // Refused before the block goes in: what is written stays within both bounds.
      if (auto admitted = admit(reach); !admitted) {
        reader.reset();
        return admitted;
      }
      if (const int error = write_all_at(fd, block, size, static_cast<off_t>(offset)); error != 0)
        return extract_error(Step::copy, os_error_text(error));
      end = std::max(end, reach);
    }
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::string zip_too_many_entries_text(std::size_t limit) {
  return "ZIP archive has more than " + std::to_string(limit) +
         " entries, the most one install may take";
}

std::string zip_too_much_content_text(std::string_view name, std::uint64_t limit) {
  return "ZIP entry " + std::string(name) + " goes past " + std::to_string(limit) +
         " bytes, the most one install may write";
}

std::string zip_past_declared_size_text(std::string_view name, std::uint64_t declared) {
  return "ZIP entry " + std::string(name) + " holds more than the " + std::to_string(declared) +
         " bytes its header declares";
}

std::expected<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> data,
                                                        ZipLimits limits) {
  Utf8LocaleScope locale;
  auto impl = std::make_unique<Impl>();
  impl->data = data;
  impl->limits = limits;
  auto reader = impl->open_reader();
  // libarchive does not recognise an archive without entries, which is a valid one all the same.
  if (!reader && is_empty_zip(data)) return ZipArchive(std::move(impl));
  if (!reader) return std::unexpected(reader.error());

  // One pass over every header gives the count and the names; the data is skipped.
  for (std::size_t index = 0;; ++index) {
    bool end = false;
    bool fatal = false;
    Listed listed = Impl::next(reader->get(), index, end, fatal);
    if (end) break;
    if (index >= limits.max_entries)
      return std::unexpected(zip_too_many_entries_text(limits.max_entries));
    // The first header is where the central directory is read: failing there means that the
    // buffer is no usable archive at all.
    if (index == 0 && fatal) return std::unexpected(listed.error);
    impl->entries.push_back(std::move(listed));
    if (fatal) break;  // nothing after it can be reached
  }
  return ZipArchive(std::move(impl));
}

std::size_t ZipArchive::size() const { return impl_->entries.size(); }

std::expected<ZipEntry, std::string> ZipArchive::entry(std::size_t index) const {
  if (index >= impl_->entries.size())
    return std::unexpected("no ZIP entry at index " + std::to_string(index));
  const Listed& listed = impl_->entries[index];
  if (!listed.entry) return std::unexpected(listed.error);
  return *listed.entry;
}

std::expected<void, ZipExtractError> ZipArchive::extract_to_file(
    std::size_t index, const std::filesystem::path& target, std::filesystem::perms mode) {
  Utf8LocaleScope locale;
  auto opened = impl_->start(index, mode);
  if (!opened) return std::unexpected(opened.error());
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, opened->mode);
  if (fd < 0) return extract_error(Step::create, last_os_error_text());
  return impl_->fill(*opened, fd);
}

std::string staged_file_stem(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".";
}

StagedFile::StagedFile(std::filesystem::path path, std::filesystem::path target,
                       std::uint64_t device, std::uint64_t inode, std::shared_ptr<void> hold)
    : path_(std::move(path)),
      target_(std::move(target)),
      device_(device),
      inode_(inode),
      hold_(std::move(hold)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      device_(other.device_),
      inode_(other.inode_),
      hold_(std::move(other.hold_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
    target_ = std::move(other.target_);
    device_ = other.device_;
    inode_ = other.inode_;
    hold_ = std::move(other.hold_);
  }
  return *this;
}

StagedFile::~StagedFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::string> StagedFile::commit() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) return std::unexpected(last_os_error_text());
  path_.clear();
  hold_.reset();
  return {};
}

std::expected<StagedFile, ZipExtractError> ZipArchive::extract_beside(
    std::size_t index, const std::filesystem::path& target, std::filesystem::perms mode) {
  Utf8LocaleScope locale;
  auto opened = impl_->start(index, mode);
  if (!opened) return std::unexpected(opened.error());

  // A name of its own beside the target, so the rename stays on one file system and two
  // extractions at once never share a file.
  std::string temporary = target.parent_path() / (staged_file_stem(target) + "XXXXXX");
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return extract_error(Step::create, last_os_error_text());
  struct stat info {};
  auto held = hold_open_file(fd);
  if (!held || ::fstat(fd, &info) != 0) {
    std::string error = held ? last_os_error_text() : held.error();
    ::close(fd);
    ::unlink(temporary.c_str());
    return extract_error(Step::create, std::move(error));
  }
  StagedFile staged(temporary, target, static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino),
                    std::make_shared<HeldEntry>(std::move(*held)));
  // fill() closes fd; the hold has a descriptor of its own.
  if (auto filled = impl_->fill(*opened, fd); !filled) return std::unexpected(filled.error());
  return staged;
}

std::expected<void, ZipExtractError> ZipArchive::extract_replacing(
    std::size_t index, const std::filesystem::path& target, std::filesystem::perms mode) {
  auto staged = extract_beside(index, target, mode);
  if (!staged) return std::unexpected(staged.error());
  if (auto committed = staged->commit(); !committed)
    return extract_error(Step::replace, committed.error());
  return {};
}

}  // namespace nuvo::platform
