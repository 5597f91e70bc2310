/*
 * Starts Xvfb with the write end of a pipe as its descriptor 3 and `-displayfd 3`, then reads the
 * display number that the server writes there once it accepts connections, and returns an Xvfb
 * that owns the process and holds ":N".
 */
#include "e2e/xvfb.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nuvo::e2e {

std::expected<Xvfb, std::string> Xvfb::start(const std::filesystem::path& logs, Options options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected("pipe: " + std::string(std::strerror(errno)));
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) +
                             "x" + std::to_string(options.depth);
  // Xvfb writes its display number to this descriptor in the child, which `pass_fds` maps from
  // `fds[1]`.
  constexpr int kChildFd = 3;
  SpawnOptions spec;
  spec.argv = {"Xvfb", "-displayfd", std::to_string(kChildFd), "-screen", "0", screen, "-nolisten",
               "tcp",  "-noreset"};
  if (const char* path = std::getenv("PATH")) spec.env.push_back(std::string("PATH=") + path);
  spec.stdout_path = logs / "xvfb.log";
  spec.stderr_path = logs / "xvfb.log";
  spec.pass_fds = {{fds[1], kChildFd}};
  auto process = Process::spawn(spec);
  // Closing the parent's copy of the write end lets the read see end of file when Xvfb exits
  // without reporting.
  close(fds[1]);
  if (!process) {
    close(fds[0]);
    return std::unexpected(process.error());
  }
  auto line = read_line(fds[0], std::chrono::seconds(20));
  close(fds[0]);
  // A reply of "99" becomes the display ":99".
  if (!line || line->empty() || !std::isdigit(static_cast<unsigned char>((*line)[0]))) {
    return std::unexpected(
        "Xvfb did not report its display: " + (line ? "\"" + *line + "\"" : line.error()) +
        " (see " + (logs / "xvfb.log").string() + ")");
  }
  Xvfb xvfb;
  xvfb.process_ = std::move(*process);
  xvfb.display_ = ":" + *line;
  return xvfb;
}

}  // namespace nuvo::e2e
