// Child processes for end-to-end tests: spawn with an explicit argv and environment, wait with a
// deadline, and tear down a whole process tree by process id. A Process that goes out of scope
// ends its tree and reaps it, so a failing test leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nuvo::e2e {

struct SpawnOptions {
  // argv[0] is the program; without a '/' it is looked up in this process's PATH.
  std::vector<std::string> argv;
  // "NAME=value" entries: the child's whole environment.
  std::vector<std::string> env;
  // Standard output and error go to these files (created or truncated); empty means /dev/null.
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
  // Start the child as the leader of its own process group, so that tearing it down also reaches
  // whatever it started in that group.
  bool own_process_group = true;
  // Descriptors handed to the child: {descriptor in this process, number in the child}.
  std::vector<std::pair<int, int>> pass_fds;
};

class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Ends the tree (see stop) when the process has not been reaped yet.
  ~Process();

  [[nodiscard]] static std::expected<Process, std::string> spawn(const SpawnOptions& options);

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }
  // True while the process has not ended (reaps it when it has).
  bool running();
  // The exit code once the process has been reaped: the code of a normal exit, 128 + the signal
  // number for a process ended by a signal.
  std::optional<int> exit_code() const { return exit_code_; }

  // Waits until the process ends or the timeout passes; the exit code as above.
  [[nodiscard]] std::expected<int, std::string> wait_for(std::chrono::milliseconds timeout);

  // SIGTERM to the process (and its group), up to `grace` for it to end, then SIGKILL to the
  // process, its group and every descendant seen before; reaps the process.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // SIGKILL to the tree at once, then reap.
  void kill() { stop(std::chrono::milliseconds(0)); }

 private:
  void reap(int status);
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool own_group_ = false;
  std::optional<int> exit_code_;
};

// Every live descendant of `root` (children, their children, ...), found through the parent links
// in /proc. The root itself is not included.
std::vector<pid_t> descendants(pid_t root);

// The whole of /proc/<pid>/<name>, or none when the process is gone (also while it is being read:
// a process that ends mid-read makes the read fail with ESRCH).
std::optional<std::string> read_proc_file(pid_t pid, const char* name);

// True when the process is gone, or a zombie that its parent has not reaped yet.
bool process_ended(pid_t pid);

// The short command name (/proc/<pid>/comm), or empty when the process is gone.
std::string process_name(pid_t pid);

// VmRSS of one process in KiB, or none when it is gone.
std::optional<long> resident_kib(pid_t pid);

// Makes this process the reaper of orphans from the trees it starts, so that grandchildren whose
// parent died are reaped here instead of lingering as zombies. Called by spawn.
void become_subreaper();

// Cleans up after the trees of one rig: kills and reaps every child of this process that no live
// Process owns and whose environment holds `env_entry` ("NAME=value", e.g. the rig's HOME), with
// its descendants; then reaps the finished children that no Process owns and whose name is one
// of the programs a rig runs (the browser engine's helpers, the buses, the X server). Children
// that other code of the test started and waits for itself are left alone.
void sweep_orphans(const std::string& env_entry);

// Reads one line (up to '\n' or end of file) from `fd` within the timeout; used for the
// addresses that Xvfb and dbus-daemon print on a descriptor when they are ready.
[[nodiscard]] std::expected<std::string, std::string> read_line(int fd,
                                                                std::chrono::milliseconds timeout);

}  // namespace nuvo::e2e
