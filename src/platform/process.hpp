// Child processes: start a program detached from the manager's console and streams, ask whether it
// has ended, and kill a whole process tree. Every child started here is reaped, also after the
// program has stopped tracking it, so no zombie is left behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace nuvo::platform {

// A process that this program started. Move-only. Dropping it never stops the process: a child
// that is still running then goes to a background reaper, which collects it when it ends.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] std::uint32_t id() const { return id_; }

  // Does not wait. None while the process runs; once it has ended, its exit code: the code of a
  // normal exit, or 128 + the signal number for a process ended by a signal. The first answer
  // with a code reaps the process; later calls repeat that code. The OS error text on failure.
  [[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> try_wait();

  // Kills this process with its whole tree (see kill_process_tree), then reaps it. Answers once
  // the tree is gone.
  [[nodiscard]] std::expected<void, std::string> kill_tree();

 private:
  friend std::expected<ChildProcess, std::string> spawn_process(
      const std::filesystem::path& program, std::span<const std::string> args);
  explicit ChildProcess(std::uint32_t id) : id_(id) {}
  void release();

  std::uint32_t id_ = 0;
  std::optional<std::uint32_t> exit_code_;  // set once reaped
};

// Starts `program` (a path, not searched for) with `args` after the program name, with standard
// input, output and error on /dev/null, in a new session of its own (so also its own process
// group), with this process's environment (less what the program set for itself, own_environment.hpp) and
// current folder and no other open descriptor. The
// OS error text when it cannot be started (a missing file, no execute permission, ...).
[[nodiscard]] std::expected<ChildProcess, std::string> spawn_process(
    const std::filesystem::path& program, std::span<const std::string> args);

// Kills, with SIGKILL, the process `pid`, every process of the process group `pid` and every
// descendant of any of them, found under /proc. The tree is frozen first (SIGSTOP), so nothing
// forks away or is reparented while it is collected. Answers once every one of them has ended;
// reaping is left to their parents. A process that this program may not signal is left out. A
// tree that is already gone is not an error; the OS error text when /proc cannot be read or the
// wait fails.
[[nodiscard]] std::expected<void, std::string> kill_process_tree(std::uint32_t pid);

}  // namespace nuvo::platform
