// Watching the stand-in engine and its process tree from a test: its start record, process
// descriptors that tell when a process has ended, and the zombie check.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvo::engine_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until `path` exists, watching its folder, so the wait ends the moment the file is renamed
// into place.
inline bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, path.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool found = fs::exists(path);
  while (!found) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    found = fs::exists(path);
  }
  ::close(fd);
  return found;
}

// Polls `condition` until it holds, for states that give no event to wait on (another
// process's reaping, the kernel's bookkeeping).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// /proc/<pid>/stat fields after the command name: state, ppid, pgrp, session.
struct ProcStat {
  char state;
  pid_t ppid;
  pid_t pgrp;
  pid_t session;
};

inline std::optional<ProcStat> proc_stat(pid_t pid) {
  // Plain read(2): a process that goes away meanwhile makes it fail with ESRCH, which the
  // stream classes would turn into an exception.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t length = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (length <= 0) return std::nullopt;
  const std::string text(buffer, static_cast<std::size_t>(length));
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(paren + 2));
  ProcStat stat{};
  if (!(rest >> stat.state >> stat.ppid >> stat.pgrp >> stat.session)) return std::nullopt;
  return stat;
}

// Children of this test process that have ended but were never reaped.
inline std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  const pid_t self = ::getpid();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto stat = proc_stat(pid); stat && stat->ppid == self && stat->state == 'Z')
      zombies.push_back(pid);
  }
  return zombies;
}

// A process pinned by a process descriptor: its id cannot be recycled under us, and the
// descriptor turns readable when the process ends.
class Watched {
 public:
  explicit Watched(pid_t pid)
      : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u))) {}
  Watched(Watched&& other) noexcept : pid_(other.pid_), fd_(std::exchange(other.fd_, -1)) {}
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  ~Watched() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // True once the process has ended (a zombie counts as ended).
  bool wait_ended(std::chrono::milliseconds timeout = 0ms) const {
    if (fd_ < 0) return true;
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
  }
  [[nodiscard]] bool running() const { return !wait_ended(); }

  void kill() const {
    if (fd_ >= 0) (void)::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0u);
  }

 private:
  pid_t pid_;
  int fd_;
};

// What one stand-in engine reported about itself, with its three processes pinned.
struct Standin {
  nlohmann::json record;
  std::vector<std::string> args;
  Watched engine;
  Watched child;
  Watched orphan;

  static std::optional<Standin> read(const fs::path& record_path,
                                     std::chrono::milliseconds timeout = 10s) {
    if (!wait_for_file(record_path, timeout)) return std::nullopt;
    std::ifstream in(record_path);
    auto record = nlohmann::json::parse(in, nullptr, false);
    if (record.is_discarded()) return std::nullopt;
    return Standin{record, record["args"].get<std::vector<std::string>>(),
                   Watched(record["pid"].get<pid_t>()), Watched(record["child"].get<pid_t>()),
                   Watched(record["orphan"].get<pid_t>())};
  }

  [[nodiscard]] bool tree_ended() const {
    return engine.wait_ended() && child.wait_ended() && orphan.wait_ended();
  }
  [[nodiscard]] bool tree_running() const {
    return engine.running() && child.running() && orphan.running();
  }
  void kill_tree() const {
    engine.kill();
    child.kill();
    orphan.kill();
  }
};

// Writes one command line to the stand-in's control FIFO.
inline bool send_control(const fs::path& fifo, const std::string& command) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string line = command + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

}  // namespace nuvo::engine_test
