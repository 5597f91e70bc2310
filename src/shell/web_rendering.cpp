/*
 * Decides once, before any thread starts, whether the web view should draw on the processor. It
 * records that choice in the program's own environment, unless the user has already set the
 * variable.
 */
#include "shell/web_rendering.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/own_environment.hpp"

namespace nuvo::shell {

namespace {

// True as soon as one entry whose name starts with "renderD" opens read-write. A missing or
// unreadable folder ends the loop at once with false.
bool can_open_a_render_node(const std::filesystem::path& dri_folder) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dri_folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

}  // namespace

bool draws_better_on_the_processor(
    const std::filesystem::path& dri_folder,
    const std::function<std::optional<std::string>(const char*)>& variable) {
  const auto software = variable("LIBGL_ALWAYS_SOFTWARE");
  // Any value but empty, "0" or "false" forces processor drawing, for example "1" or "true".
  // Otherwise the render-node check decides.
  if (software && !software->empty() && *software != "0" && *software != "false") return true;
  return !can_open_a_render_node(dri_folder);
}

void settle_web_rendering() {
  // Any setting of the variable, even an empty one, is the user's choice and is left alone.
  if (std::getenv(kCpuRenderingVariable) != nullptr) return;
  const auto from_environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  if (draws_better_on_the_processor("/dev/dri", from_environment))
    (void)platform::set_own_variable(kCpuRenderingVariable, "1");
}

}  // namespace nuvo::shell
