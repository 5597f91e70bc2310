#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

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

}  // namespace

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
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (fd.close() != 0) return std::unexpected(last_os_error_text());
  return {};
}

}  // namespace nuvo::platform
