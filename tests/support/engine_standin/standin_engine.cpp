// A stand-in for the engine program, for the tests of starting and stopping it.
//
// It writes a record of how it was started to the file named by NUVO_STANDIN_RECORD (written
// whole, then renamed into place, so the record's appearance means the engine is fully up):
//   {"args": [...], "pid": N, "pgid": N, "sid": N, "child": N, "orphan": N,
//    "streams": [target of fd 0, 1, 2], "fds": [every open descriptor], "cwd": "...",
//    "tz": TZ of its environment, or null}
// Its process tree is real: "child" is a direct child in a session of its own (reachable only
// as a descendant), "orphan" a grandchild whose parent has exited, so it stays in the engine's
// process group but is nobody's child in the tree.
//
// Then it runs until it is killed. When NUVO_STANDIN_CONTROL names a FIFO, it also reads
// commands from it, one a line: "exit N" ends it with exit code N, "signal N" with signal N,
// both after killing its own two processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

[[noreturn]] void idle_forever() {
  for (;;) ::pause();
}

std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  return length < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

std::vector<int> open_descriptors() {
  std::vector<int> listed;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored))
    listed.push_back(std::atoi(entry.path().filename().c_str()));
  // The listing's own descriptor shows up too; it is closed once the listing is done.
  std::vector<int> fds;
  for (const int fd : listed)
    if (::fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
  std::sort(fds.begin(), fds.end());
  return fds;
}

pid_t start_child() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    idle_forever();
  }
  return pid;
}

pid_t start_orphan() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      idle_forever();
    }
    (void)!::write(pipe_fds[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  pid_t orphan = -1;
  if (::read(pipe_fds[0], &orphan, sizeof orphan) != sizeof orphan) orphan = -1;
  ::close(pipe_fds[0]);
  ::waitpid(middle, nullptr, 0);
  return orphan;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record_path = std::getenv("NUVO_STANDIN_RECORD");
  const char* control_path = std::getenv("NUVO_STANDIN_CONTROL");

  nlohmann::json record;
  record["args"] = std::vector<std::string>(argv + 1, argv + argc);
  record["pid"] = ::getpid();
  record["pgid"] = ::getpgrp();
  record["sid"] = ::getsid(0);
  record["streams"] = {link_target("/proc/self/fd/0"), link_target("/proc/self/fd/1"),
                       link_target("/proc/self/fd/2")};
  record["fds"] = open_descriptors();
  record["cwd"] = std::filesystem::current_path().string();
  const char* tz = std::getenv("TZ");
  record["tz"] = tz != nullptr ? nlohmann::json(tz) : nlohmann::json(nullptr);

  const pid_t child = start_child();
  const pid_t orphan = start_orphan();
  record["child"] = child;
  record["orphan"] = orphan;

  // Opened for reading and writing, so neither side's open blocks waiting for the other.
  FILE* control = nullptr;
  if (control_path != nullptr) {
    const int fd = ::open(control_path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) control = ::fdopen(fd, "r");
  }

  if (record_path != nullptr) {
    const std::string temporary = std::string(record_path) + ".part";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << record.dump();
    }
    std::filesystem::rename(temporary, record_path);
  }

  if (control == nullptr) idle_forever();
  char line[128];
  while (std::fgets(line, sizeof line, control) != nullptr) {
    int value = 0;
    const bool is_exit = std::sscanf(line, "exit %d", &value) == 1;
    const bool is_signal = !is_exit && std::sscanf(line, "signal %d", &value) == 1;
    if (!is_exit && !is_signal) continue;
    ::kill(child, SIGKILL);
    ::kill(orphan, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (is_exit) std::exit(value);
    ::signal(value, SIG_DFL);
    ::raise(value);
    std::exit(1);  // a signal that does not end a process
  }
  idle_forever();
}
