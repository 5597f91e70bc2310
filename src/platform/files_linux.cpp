#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace nuvo::platform {

namespace {

mode_t to_mode(std::filesystem::perms mode) {
  return static_cast<mode_t>(mode & std::filesystem::perms::mask);
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Returns 0 or the errno of the failure. Tries the folder itself first and climbs only while
// parents are missing, so the common case (everything is there) costs one mkdir.
int make_directories_errno(const std::filesystem::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  const int error = errno;
  if (error == EEXIST) return is_folder(dir) ? 0 : EEXIST;
  if (error != ENOENT) return error;
  const std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return error;
  if (const int parent_error = make_directories_errno(parent, mode); parent_error != 0) {
    return parent_error;
  }
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  const int retry_error = errno;
  // Someone else may have made it in between.
  if (retry_error == EEXIST && is_folder(dir)) return 0;
  return retry_error;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports a failure of close itself, which can carry a deferred write error.
  [[nodiscard]] int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// `stem` and twelve random letters and digits.
std::string unique_name(std::string_view stem) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t bytes[12];
  fill_random(bytes);
  std::string name(stem);
  for (const std::uint8_t byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

// Collisions of twelve random characters do not happen by chance; the bound only keeps a
// folder that answers EEXIST for everything from holding the caller forever.
constexpr int kUniqueAttempts = 16;

// Writes all of `bytes` to `fd`; 0 or the errno of the failure.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

// A new file beside `path` holding `bytes`, flushed to the disk, with exactly `mode`. Answers its
// path; on failure nothing of it is left.
std::expected<std::filesystem::path, std::string> write_beside(const std::filesystem::path& path,
                                                               std::span<const std::uint8_t> bytes,
                                                               mode_t mode) {
  const std::string stem = "." + path.filename().string() + ".new-";
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path temp = path.parent_path() / unique_name(stem);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
      if (errno == EEXIST && attempt + 1 < kUniqueAttempts) continue;
      return std::unexpected(last_os_error_text());
    }
    int error = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;  // past the umask
    if (error == 0) error = write_all(fd.get(), bytes);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (error == 0 && fd.close() != 0) error = errno;
    if (error != 0) {
      ::unlink(temp.c_str());
      return std::unexpected(os_error_text(error));
    }
    return temp;
  }
}

// Makes a rename or link in the folder of `path` last across a power cut; best effort.
void flush_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes,
                                              std::filesystem::perms mode) {
  auto temp = write_beside(path, bytes, to_mode(mode));
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp->c_str());
    return std::unexpected(os_error_text(error));
  }
  flush_folder_of(path);
  return {};
}

std::expected<bool, std::string> create_file(const std::filesystem::path& path,
                                             std::span<const std::uint8_t> bytes,
                                             std::filesystem::perms mode) {
  auto temp = write_beside(path, bytes, to_mode(mode));
  if (!temp) return std::unexpected(temp.error());
  // link(2) never replaces anything: of two racing callers exactly one gets the name.
  const int error = ::link(temp->c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(temp->c_str());
  if (error == EEXIST) return false;
  if (error != 0) return std::unexpected(os_error_text(error));
  flush_folder_of(path);
  return true;
}

FolderLock::FolderLock(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) return;
  int rc;
  while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::expected<std::filesystem::path, std::string> make_unique_directory(
    const std::filesystem::path& parent, std::string_view stem) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate = parent / unique_name(stem);
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST || attempt + 1 == kUniqueAttempts)
      return std::unexpected(last_os_error_text());
  }
}

std::expected<std::filesystem::path, std::string> move_to_unique_name(
    const std::filesystem::path& path, std::string_view stem) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate = path.parent_path() / unique_name(stem);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
      return candidate;
    if (errno != EEXIST || attempt + 1 == kUniqueAttempts)
      return std::unexpected(last_os_error_text());
  }
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return {};
}

std::expected<void, std::string> make_directories(const std::filesystem::path& dir,
                                                  std::filesystem::perms mode) {
  if (const int error = make_directories_errno(dir, to_mode(mode)); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(
    const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_os_error_text());
  std::vector<std::uint8_t> content;
  if (struct stat info{}; ::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::uint8_t chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (got == 0) break;
    content.insert(content.end(), chunk, chunk + got);
  }
  return content;
}

std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  std::filesystem::perms mode) {
  const mode_t file_mode = to_mode(mode);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode));
  if (fd.get() < 0) return std::unexpected(last_os_error_text());
  // A file we did not create keeps its old mode through open; a failure here (someone else's
  // file that we may write) does not stop the write.
  (void)::fchmod(fd.get(), file_mode);
  if (const int error = write_all(fd.get(), bytes); error != 0)
    return std::unexpected(os_error_text(error));
  if (fd.close() != 0) return std::unexpected(last_os_error_text());
  return {};
}

std::size_t max_name_length(const std::filesystem::path& dir) {
  const long length = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return length > 0 ? static_cast<std::size_t>(length) : NAME_MAX;
}

HeldEntry::HeldEntry(HeldEntry&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldEntry& HeldEntry::operator=(HeldEntry&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldEntry::~HeldEntry() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<HeldEntry, std::string> hold_entry(const std::filesystem::path& path, bool wait) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_os_error_text());
  int locked;
  do {
    locked = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    std::string error = last_os_error_text();
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  return HeldEntry(fd);
}

std::expected<HeldEntry, std::string> hold_open_file(int fd) {
  // Reopened rather than dup'ed: a lock belongs to one open, and a dup would share the caller's.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const int own = ::open(self, O_RDONLY | O_CLOEXEC);
  if (own < 0) return std::unexpected(last_os_error_text());
  if (::flock(own, LOCK_EX | LOCK_NB) != 0) {
    std::string error = last_os_error_text();
    ::close(own);
    return std::unexpected(std::move(error));
  }
  return HeldEntry(own);
}

void sweep_leftovers(const std::filesystem::path& dir,
                     const std::function<bool(std::string_view name)>& is_leftover) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name != "." && name != ".." && is_leftover(name)) names.emplace_back(name);
    }
    ::closedir(listing);
  }
  for (const std::string& name : names) {
    const std::filesystem::path path = dir / name;
    // Held: an install of this process, or of another copy, is working there.
    auto held = hold_entry(path);
    if (!held) continue;
    (void)remove_tree(path);
  }
}

}  // namespace nuvo::platform
