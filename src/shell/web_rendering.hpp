// How the web view draws its pages on this machine.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nuvo::shell {

// The variable that has WebKit's painting library draw a page's tiles on the processor instead
// of through OpenGL.
inline constexpr const char* kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether the web view should draw on the processor: when no GPU render node in `dri_folder`
// can be opened, or the user forces Mesa's software GL, OpenGL is itself drawn by the processor,
// and Skia's GPU path through it makes the first pictures slow (on a machine without a GPU the
// window's first full picture took about 0.7 s longer). `variable` reads the environment.
[[nodiscard]] bool draws_better_on_the_processor(
    const std::filesystem::path& dri_folder,
    const std::function<std::optional<std::string>(const char*)>& variable);

// Chooses processor drawing for the web view when draws_better_on_the_processor says so and the
// user has not set the variable. A setting of the program's own (programs it starts do not get
// it); it changes the environment, so call it before any thread starts.
void settle_web_rendering();

}  // namespace nuvo::shell
