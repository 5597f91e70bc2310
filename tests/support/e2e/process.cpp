/*
 * Starts and controls child programs for end-to-end tests and cleans up what they leave behind.
 * Process::spawn makes this process a child subreaper and launches the program with posix_spawnp,
 * redirected output and the requested descriptors. It then records the pid in a mutex-guarded set
 * that sweep_orphans skips, and opens a pidfd that wait_for polls. Because of the subreaper
 * setting, a grandchild whose parent exits is reparented here, so scanning /proc for processes
 * whose parent is getpid() finds leftovers. sweep_orphans kills those carrying a given environment
 * entry, with their descendants, and reaps them. stop signals a child's group and tree and reaps
 * the child, while move assignment and the destructor call kill on a child not yet seen to exit.
 */
#include "e2e/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace nuvo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Formats an error as "what: strerror text" for the std::unexpected results below.
std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// Pids owned by a live Process; sweep_orphans leaves them alone.
std::mutex live_mutex;
// Every read and write of this set goes through live_mutex; a pid enters at spawn and leaves when
// reap records its exit.
std::set<pid_t> live_pids;

void track(pid_t pid) {
  std::lock_guard lock(live_mutex);
  live_pids.insert(pid);
}

void untrack(pid_t pid) {
  std::lock_guard lock(live_mutex);
  live_pids.erase(pid);
}

bool tracked(pid_t pid) {
  std::lock_guard lock(live_mutex);
  return live_pids.contains(pid);
}

struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may hold blanks and parentheses.
std::optional<ProcStat> read_stat(pid_t pid) {
  const auto text = read_proc_file(pid, "stat");
  if (!text) return std::nullopt;
  const std::string line = text->substr(0, text->find('\n'));
  // rfind takes the last ')', so a command name such as "a) b" cannot end the name early; the
  // state and parent pid follow it.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcStat stat;
  rest >> stat.state >> stat.ppid;
  if (!rest) return std::nullopt;
  return stat;
}

// {pid, parent pid} of every process; zombies only when asked for.
std::vector<std::pair<pid_t, pid_t>> all_parent_links(bool with_zombies = false) {
  std::vector<std::pair<pid_t, pid_t>> links;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    // Only all-digit names under /proc are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    // A process that exits between the listing and the read gives no stat and is skipped.
    auto stat = read_stat(pid);
    // By default zombies are left out, since they have already ended and cannot be signalled
    // further.
    if (stat && (with_zombies || stat->state != 'Z')) links.emplace_back(pid, stat->ppid);
  }
  return links;
}

int decode_status(int status) {
  // Follows the shell convention: a normal exit gives its code, and a signal gives 128 plus its
  // number, so SIGKILL (9) gives 137. Anything else, such as a stop, gives -1.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps the given pids that are (or become) our children; gives up on each once it is gone from
// /proc or is a zombie of some other parent. Bounded, since SIGKILL has already been sent.
void reap_all(std::vector<pid_t> pids, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!pids.empty() && Clock::now() < deadline) {
    // A pid is dropped once it is waited for, once it is gone from /proc, or once it is a zombie
    // of another parent, which only that parent can reap.
    std::erase_if(pids, [](pid_t pid) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return true;
      auto stat = read_stat(pid);
      if (!stat) return true;
      return stat->state == 'Z' && stat->ppid != getpid();
    });
    // Passes are 5 ms apart until the list empties or the bound runs out; pids still left then are
    // given up.
    if (!pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void become_subreaper() {
  static std::once_flag once;
  // PR_SET_CHILD_SUBREAPER makes orphaned descendants reparent to this process instead of init, so
  // they remain its children and can be waited for. call_once sets it a single time per process.
  std::call_once(once, [] { prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

std::vector<pid_t> descendants(pid_t root) {
  // One snapshot of parent links serves the whole walk, so processes started during it are not
  // found.
  const auto links = all_parent_links();
  std::vector<pid_t> found;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, ppid] : links) {
      // The found check keeps a pid from being added twice; the root itself is not part of the
      // result.
      if (ppid == parent && std::find(found.begin(), found.end(), pid) == found.end()) {
        found.push_back(pid);
        frontier.push_back(pid);
      }
    }
  }
  return found;
}

std::optional<std::string> read_proc_file(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  // The file is read in 4 KiB pieces until read returns 0 rather than by a stated size, and an
  // interrupted read is retried.
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

bool process_ended(pid_t pid) {
  auto stat = read_stat(pid);
  // A pid missing from /proc or in zombie state counts as ended.
  return !stat || stat->state == 'Z';
}

std::string process_name(pid_t pid) {
  const auto text = read_proc_file(pid, "comm");
  // comm ends with a newline, which is cut off; an unreadable file gives an empty name.
  return text ? text->substr(0, text->find('\n')) : std::string();
}

std::optional<long> resident_kib(pid_t pid) {
  const auto text = read_proc_file(pid, "status");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // stol skips the blanks after the colon and stops at " kB", so "VmRSS:   1234 kB" gives 1234.
    // A status without this line gives nullopt.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

namespace {

bool environment_has(pid_t pid, const std::string& entry) {
  // environ holds NUL-separated KEY=VALUE entries; an unreadable file counts as empty, so the
  // answer is false.
  const std::string env = read_proc_file(pid, "environ").value_or(std::string());
  std::size_t start = 0;
  while (start < env.size()) {
    std::size_t end = env.find('\0', start);
    if (end == std::string::npos) end = env.size();
    // Whole entries are compared, so "A=1" does not match "A=10".
    if (std::string_view(env).substr(start, end - start) == entry) return true;
    start = end + 1;
  }
  return false;
}

// /proc/<pid>/comm of what a rig starts (15 characters at most).
bool started_by_a_rig(const std::string& name) {
  // These names are at most 15 characters, as comm holds them, which is why "WebKitWebProces" is
  // cut short.
  static constexpr std::string_view kNames[] = {
      "WebKitWebProces", "WebKitNetworkPr", "WebKitGPUProces", "WebKitWebDriver", "MiniBrowser",
      "nuvo-manager",    "dbus-daemon",     "at-spi-bus-laun", "at-spi2-registr", "Xvfb"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

void sweep_orphans(const std::string& env_entry) {
  // Killing a child can orphan its own children, which then reparent here and show up in the next
  // round. At most five rounds run, stopping early when nothing matches.
  for (int round = 0; round < 5; ++round) {
    std::vector<pid_t> victims;
    for (const auto& [pid, ppid] : all_parent_links()) {
      // Only direct children qualify that no live Process owns and whose environment holds the
      // exact entry.
      if (ppid != getpid() || tracked(pid) || !environment_has(pid, env_entry)) continue;
      victims.push_back(pid);
      for (pid_t d : descendants(pid)) victims.push_back(d);
    }
    if (victims.empty()) break;
    for (pid_t pid : victims) ::kill(pid, SIGKILL);
    // The reap is bounded to 2 seconds, so a process that stays around cannot hold up the sweep.
    reap_all(victims, std::chrono::milliseconds(2000));
  }
  // Helpers that ended on their own after their parent (the program) exited.
  for (const auto& [pid, ppid] : all_parent_links(true)) {
    if (ppid != getpid() || tracked(pid)) continue;
    auto stat = read_stat(pid);
    if (stat && stat->state == 'Z' && started_by_a_rig(process_name(pid))) {
      // WNOHANG reaps the zombie at once, and its status is not needed.
      waitpid(pid, nullptr, WNOHANG);
    }
  }
}

std::expected<std::string, std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The deadline covers the whole line, not each byte; on timeout the text read so far is quoted
    // in the error.
    if (left.count() <= 0)
      return std::unexpected("timed out waiting for a line (got \"" + line + "\")");
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("poll", errno));
    }
    // poll timing out loops back to the deadline check, which ends the wait.
    if (ready == 0) continue;
    char c = 0;
    // Reading one byte at a time takes nothing past the newline from the descriptor, leaving it
    // for a later read_line.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(os_error("read", errno));
    }
    // End of file after some text returns that text as the line; end of file with none is an
    // error.
    if (n == 0) {
      if (line.empty()) return std::unexpected("the descriptor closed before a line was written");
      return line;
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Delegates to move assignment.
Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The process this object holds is killed first if its exit has not been seen, because its pid
    // and pidfd are about to be replaced.
    if (valid() && !exit_code_) kill();
    release();
    // exchange leaves other with pid -1, pidfd -1 and no exit code, so its destructor neither
    // kills nor closes anything.
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    own_group_ = other.own_group_;
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

Process::~Process() {
  // Same rule as move assignment: a child whose exit was never observed is killed before the pidfd
  // is closed.
  if (valid() && !exit_code_) kill();
  release();
}

// Closes only the pidfd; the child itself is not touched.
void Process::release() {
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
}

std::expected<Process, std::string> Process::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return std::unexpected("spawn: empty argv");
  // This must happen before the spawn, so that grandchildren orphaned later are reparented to this
  // process.
  become_subreaper();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  // stdin is /dev/null, so a child that reads it gets end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = options.stdout_path.empty() ? "/dev/null" : options.stdout_path.string();
  const std::string err = options.stderr_path.empty() ? "/dev/null" : options.stderr_path.string();
  // O_TRUNC empties an earlier log, and O_APPEND keeps every write at the end of the file.
  constexpr int kLogFlags = O_WRONLY | O_CREAT | O_TRUNC | O_APPEND;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), kLogFlags, 0644);
  if (err == out) {
    // One file for both streams: one open, so neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), kLogFlags, 0644);
  }
  // Descriptors 0 to 2 and the pass_fds targets are meant to reach the child, so closing starts
  // just above the highest target.
  int highest = 2;
  for (const auto& [from, to] : options.pass_fds) {
    // dup2 onto the same number clears close-on-exec (glibc >= 2.29), as wanted.
    posix_spawn_file_actions_adddup2(&actions, from, to);
    highest = std::max(highest, to);
  }
  // Nothing else of ours (sockets of the WebDriver client, X connections) leaks into the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);

  // An empty mask and default handling for every signal keep the child from inheriting signals
  // that this process blocks or ignores.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Process group 0 gives the child a new group whose id is its pid, so kill(-pid) reaches it
    // and everything left in that group.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0], and options.env becomes the child's whole environment,
  // so an empty list gives an empty one.
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno, hence rc.
  if (rc != 0) return std::unexpected(os_error("cannot start " + options.argv[0], rc));

  Process process;
  process.pid_ = pid;
  process.own_group_ = options.own_process_group;
  // Not every libc declares pidfd_open for C++; the system call is the same.
  process.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // The pid stays tracked until reap, so sweep_orphans never kills a child that a Process still
  // owns.
  track(pid);
  return process;
}

// Caches the decoded code so later running and wait_for calls answer without calling waitpid on a
// pid that is gone.
void Process::reap(int status) {
  exit_code_ = decode_status(status);
  untrack(pid_);
}

bool Process::running() {
  // A known exit means not running, without asking the kernel again.
  if (!valid() || exit_code_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reap(status);
    return false;
  }
  // 0 means still running; a waitpid error also reports not running.
  return r == 0;
}

std::expected<int, std::string> Process::wait_for(std::chrono::milliseconds timeout) {
  if (!valid()) return std::unexpected("no process");
  // Once reaped, the cached code is returned on every call.
  if (exit_code_) return *exit_code_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reap(status);
      return *exit_code_;
    }
    // EINTR falls through to the deadline check and another pass.
    if (r < 0 && errno != EINTR) return std::unexpected(os_error("waitpid", errno));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return std::unexpected("process " + std::to_string(pid_) + " still running after " +
                             std::to_string(timeout.count()) + " ms");
    }
    if (pidfd_ >= 0) {
      // The pidfd becomes readable when the process ends: no polling interval needed.
      pollfd pfd{pidfd_, POLLIN, 0};
      // poll's result is not needed; the next waitpid pass sees whether the process ended.
      poll(&pfd, 1, static_cast<int>(left.count()));
    } else {
      // Without a pidfd, the loop checks again at least every 10 ms.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

void Process::stop(std::chrono::milliseconds grace) {
  if (!valid() || exit_code_) return;
  // Snapshot the tree while the parent links still lead to it.
  auto tree = descendants(pid_);
  // A zero grace skips SIGTERM and goes straight to SIGKILL.
  if (grace.count() > 0) {
    // With its own group, SIGTERM also reaches every process left in that group.
    if (own_group_) ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    (void)wait_for(grace);
  }
  // The group is killed even if its leader has exited, because other members may remain.
  if (own_group_) ::kill(-pid_, SIGKILL);
  // SIGKILL is skipped once the exit is reaped, since the pid may then belong to someone else.
  if (!exit_code_) ::kill(pid_, SIGKILL);
  // Every process in the snapshot is killed one by one, which covers descendants that left the
  // group.
  for (pid_t pid : tree) ::kill(pid, SIGKILL);
  if (!exit_code_) {
    int status = 0;
    // This is a blocking wait, retried on EINTR; after SIGKILL it returns once the child dies.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reap(status);
  }
  // Descendants that became this process's children are reaped too, within 2 seconds.
  reap_all(std::move(tree), std::chrono::milliseconds(2000));
}

}  // namespace nuvo::e2e
