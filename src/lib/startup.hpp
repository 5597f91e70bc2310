// The program's entry and life cycle on the native side.
#pragma once

#include <expected>
#include <string>

#include "app_config.hpp"
#include "shell/shell.hpp"

namespace nuvo {

// What the executable was built for.
struct StartOptions {
  // The test hooks (NUVO_AUTOMATION) are honoured: a build configured for the tests only.
  bool test_hooks = false;
};

// The program's entry. Never returns normally.
[[noreturn]] void app_main(int argc, char** argv, const StartOptions& options = {});

// Builds the context and the application and hands the main thread to the event loop.
[[noreturn]] void run(int argc, char** argv, const StartOptions& options = {});

// Body of the short-lived context thread; a built-in constant that does not parse comes back as
// the error, which the start-up turns into its fatal exit.
std::expected<AppContext, BuiltInConstantError> context_thread_body();

// The setup hook: registers the configured URL schemes; a failure is dropped.
std::expected<void, std::string> setup_app(shell::App& app);

// The run-event hook: stops the engine on the exit request and at the final exit.
void on_run_event(shell::App& app, const shell::RunEvent& event);

// The context thread's stack: 8 MiB exactly.
inline constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

}  // namespace nuvo
