/*
 * Starts dbus-daemon as a child and learns its bus address. The daemon gets the write end of a
 * pipe as descriptor 3 and is told to print its address there, and this side reads one line from
 * the read end within 20 seconds. On success, the running Process and that line are moved into the
 * returned session.
 */
#include "e2e/dbus_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvo::e2e {

std::expected<DbusSession, std::string> DbusSession::start(const std::filesystem::path& socket_dir,
                                                           const std::filesystem::path& logs,
                                                           const std::vector<std::string>& env) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of other children; the write end reaches dbus-daemon only
  // through pass_fds.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected("pipe: " + std::string(std::strerror(errno)));
  constexpr int kChildFd = 3;
  SpawnOptions spec;
  spec.argv = {"dbus-daemon",
               "--session",
               "--nofork",
               "--nosyslog",
               "--address=unix:path=" + (socket_dir / "bus").string(),
               "--print-address=" + std::to_string(kChildFd)};
  spec.env = env;
  spec.stdout_path = logs / "dbus.log";
  spec.stderr_path = logs / "dbus.log";
  spec.pass_fds = {{fds[1], kChildFd}};
  auto process = Process::spawn(spec);
  // The parent's copy of the write end is closed at once, so if the daemon exits without printing,
  // the read sees end of file instead of waiting out the timeout.
  close(fds[1]);
  if (!process) {
    close(fds[0]);
    return std::unexpected(process.error());
  }
  auto line = read_line(fds[0], std::chrono::seconds(20));
  close(fds[0]);
  // An empty line is refused as well, since an empty address cannot be used; the message points to
  // the daemon's log.
  if (!line || line->empty()) {
    return std::unexpected("dbus-daemon did not report its address: " +
                           (line ? std::string("empty line") : line.error()) + " (see " +
                           (logs / "dbus.log").string() + ")");
  }
  DbusSession session;
  session.process_ = std::move(*process);
  session.address_ = *line;
  return session;
}

}  // namespace nuvo::e2e
