#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/own_environment.hpp"

extern char** environ;

namespace nuvo::platform {

namespace {

// glibc 2.36 declares pidfd_open and pidfd_send_signal without C linkage (fixed in 2.37), so they
// cannot be linked from C++: go to the system calls directly.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int pidfd_send_signal(int fd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0u));
}

std::uint32_t exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

// waitpid without the EINTR noise: the pid when it was reaped, 0 when still running (WNOHANG),
// -1 with errno on failure.
pid_t wait_for(pid_t pid, int* status, int flags) {
  pid_t result;
  do {
    result = ::waitpid(pid, status, flags);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Children whose reaper thread could not be started; collected by whatever process operation
// comes next. Normally empty.
std::mutex g_orphans_mutex;
std::vector<pid_t> g_orphans;

void reap_orphans() {
  std::lock_guard lock(g_orphans_mutex);
  std::erase_if(g_orphans, [](pid_t pid) {
    int status = 0;
    const pid_t result = wait_for(pid, &status, WNOHANG);
    return result != 0;  // reaped, or not ours any more: either way nothing left to collect
  });
}

// Collects a child that nobody tracks any longer as soon as it ends, so it never lingers as a
// zombie. One blocked thread per such child; there are only ever a few (replaced engines).
void hand_to_reaper(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      (void)wait_for(pid, &status, 0);
    }).detach();
  } catch (...) {
    std::lock_guard lock(g_orphans_mutex);
    g_orphans.push_back(pid);
  }
}

struct ProcInfo {
  pid_t pid = 0;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

// Parses /proc/<pid>/stat: "pid (comm) state ppid pgrp ...". The command name may hold blanks
// and parentheses, so the fields are counted from its last ')'.
std::optional<ProcInfo> read_proc_info(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t length;
  do {
    length = ::read(fd, buffer, sizeof buffer - 1);
  } while (length < 0 && errno == EINTR);
  ::close(fd);
  if (length <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(length));
  const std::size_t close_paren = text.rfind(')');
  if (close_paren == std::string_view::npos || close_paren + 2 >= text.size()) return std::nullopt;
  ProcInfo info;
  info.pid = pid;
  info.state = text[close_paren + 2];
  const char* cursor = text.data() + close_paren + 3;
  const char* end = text.data() + text.size();
  for (pid_t* field : {&info.ppid, &info.pgrp}) {
    while (cursor < end && *cursor == ' ') ++cursor;
    auto [next, error] = std::from_chars(cursor, end, *field);
    if (error != std::errc()) return std::nullopt;
    cursor = next;
  }
  return info;
}

std::expected<std::vector<ProcInfo>, std::string> list_processes() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return std::unexpected(last_os_error_text());
  std::vector<ProcInfo> processes;
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    // A process that ends while we look is simply not part of the picture.
    if (auto info = read_proc_info(pid)) processes.push_back(*info);
  }
  ::closedir(dir);
  return processes;
}

// Process descriptors of the tree being killed; they pin each process, so a recycled pid can
// never be signalled by mistake.
class TreeMembers {
 public:
  TreeMembers() = default;
  TreeMembers(const TreeMembers&) = delete;
  TreeMembers& operator=(const TreeMembers&) = delete;
  ~TreeMembers() {
    for (const auto& [pid, fd] : fds_) ::close(fd);
  }

  [[nodiscard]] bool contains(pid_t pid) const { return fds_.contains(pid); }

  // Pins and stops `pid` when it still belongs to the tree. False when it is gone, no longer
  // belongs or may not be signalled by us.
  bool add_and_stop(pid_t pid, const std::function<bool(const ProcInfo&)>& belongs) {
    const int fd = pidfd_open(pid);
    if (fd < 0) {
      // Cannot pin it (out of descriptors, say): still end it, by pid, rather than leave it.
      if (errno != ESRCH) (void)::kill(pid, SIGKILL);
      return false;
    }
    // The pid might have been recycled between the scan and the open: look again through the
    // pinned descriptor's process.
    auto info = read_proc_info(pid);
    if (!info || !belongs(*info)) {
      ::close(fd);
      return false;
    }
    // One that we may not signal could not be killed either; waiting for it would never end.
    if (pidfd_send_signal(fd, SIGSTOP) != 0) {
      ::close(fd);
      return false;
    }
    fds_.emplace(pid, fd);
    return true;
  }

  void kill_all() const {
    for (const auto& [pid, fd] : fds_) (void)pidfd_send_signal(fd, SIGKILL);
  }

  // Blocks until every member has ended (a process descriptor turns readable then).
  std::expected<void, std::string> wait_all() const {
    std::vector<pollfd> pending;
    for (const auto& [pid, fd] : fds_)
      pending.push_back({.fd = fd, .events = POLLIN, .revents = 0});
    while (!pending.empty()) {
      const int ready = ::poll(pending.data(), pending.size(), -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error_text());
      }
      std::erase_if(pending, [](const pollfd& p) { return p.revents != 0; });
    }
    return {};
  }

 private:
  std::map<pid_t, int> fds_;
};

// This process's environment less what the program set for itself: a child sees the environment
// the program was given.
std::vector<char*> child_environment() {
  const std::vector<std::string> own = own_environment_entries();
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::find(own.begin(), own.end(), *entry) == own.end()) env.push_back(*entry);
  env.push_back(nullptr);
  return env;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)), exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (id_ == 0 || exit_code_) return;
  const auto pid = static_cast<pid_t>(id_);
  int status = 0;
  if (wait_for(pid, &status, WNOHANG) == 0) hand_to_reaper(pid);
  id_ = 0;
}

std::expected<std::optional<std::uint32_t>, std::string> ChildProcess::try_wait() {
  reap_orphans();
  if (exit_code_) return exit_code_;
  int status = 0;
  const pid_t result = wait_for(static_cast<pid_t>(id_), &status, WNOHANG);
  if (result < 0) return std::unexpected(last_os_error_text());
  if (result == 0) return std::nullopt;
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

std::expected<void, std::string> ChildProcess::kill_tree() {
  reap_orphans();
  // Once reaped, the id may belong to someone else already: leave it alone.
  if (exit_code_) return {};
  if (auto killed = kill_process_tree(id_); !killed) return killed;
  int status = 0;
  if (wait_for(static_cast<pid_t>(id_), &status, 0) < 0)
    return std::unexpected(last_os_error_text());
  exit_code_ = exit_code_of(status);
  return {};
}

std::expected<ChildProcess, std::string> spawn_process(const std::filesystem::path& program,
                                                       std::span<const std::string> args) {
  reap_orphans();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    // An argument cannot carry a NUL through exec; refuse rather than cut it short.
    if (arg.find('\0') != std::string::npos) return std::unexpected(os_error_text(EINVAL));
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Whatever this process has open (sockets, the stores, the display) is none of the child's.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A clean slate for signals: the GUI's threads block or ignore some that the child needs.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> env = child_environment();
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // glibc reports a failed exec here and has already collected the short-lived child.
  if (error != 0) return std::unexpected(os_error_text(error));
  return ChildProcess(static_cast<std::uint32_t>(pid));
}

std::expected<void, std::string> kill_process_tree(std::uint32_t id) {
  const auto root = static_cast<pid_t>(id);
  const pid_t self = ::getpid();
  if (root <= 0 || root == self) return {};

  TreeMembers members;
  const auto belongs = [&](const ProcInfo& p) {
    return p.pid != self && (p.pid == root || p.pgrp == root || members.contains(p.ppid));
  };
  // Freeze the tree from the top, rescanning until a pass finds nobody new: a stopped process
  // cannot fork, and its children are found before it dies and they are handed to init.
  constexpr int kMaxPasses = 1000;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    auto processes = list_processes();
    if (!processes) {
      // Never leave what is frozen so far stopped: end it before giving up on the rest.
      members.kill_all();
      (void)::kill(-root, SIGKILL);
      (void)members.wait_all();
      return std::unexpected(processes.error());
    }
    std::multimap<pid_t, pid_t> children_of;
    for (const ProcInfo& p : *processes) children_of.emplace(p.ppid, p.pid);

    std::set<pid_t> tree;
    std::vector<pid_t> queue;
    for (const ProcInfo& p : *processes) {
      if (p.pid != self && (p.pid == root || p.pgrp == root || members.contains(p.pid)))
        queue.push_back(p.pid);
    }
    while (!queue.empty()) {
      const pid_t pid = queue.back();
      queue.pop_back();
      if (!tree.insert(pid).second) continue;
      auto [first, last] = children_of.equal_range(pid);
      for (auto it = first; it != last; ++it)
        if (it->second != self) queue.push_back(it->second);
    }

    bool grew = false;
    for (const pid_t pid : tree) {
      if (members.contains(pid)) continue;
      grew |= members.add_and_stop(
          pid, [&](const ProcInfo& p) { return belongs(p) || tree.contains(p.ppid); });
    }
    if (!grew) break;
  }
  members.kill_all();
  // Anyone who joined the group after the last pass (it cannot, but it costs nothing).
  (void)::kill(-root, SIGKILL);
  return members.wait_all();
}

}  // namespace nuvo::platform
