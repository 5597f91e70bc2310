// A private X server (Xvfb) for one test. The server picks a free display number itself and
// reports it on a descriptor once it accepts connections, so there is no fixed wait.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "e2e/process.hpp"

namespace nuvo::e2e {

class Xvfb {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    int depth = 24;
  };

  // Logs go to <logs>/xvfb.log.
  [[nodiscard]] static std::expected<Xvfb, std::string> start(const std::filesystem::path& logs,
                                                              Options options);
  [[nodiscard]] static std::expected<Xvfb, std::string> start(const std::filesystem::path& logs) {
    return start(logs, Options{});
  }

  // ":N", the value of DISPLAY.
  const std::string& display() const { return display_; }
  pid_t pid() const { return process_.pid(); }

 private:
  Process process_;
  std::string display_;
};

}  // namespace nuvo::e2e
