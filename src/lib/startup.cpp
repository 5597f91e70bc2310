/*
 * Starts the native side. app_main settles process-wide heap, time-zone and web-rendering
 * settings, then run registers the facilities and the setup, command and test hooks. run builds
 * the application context on a separate thread with a fixed stack, builds the application from it
 * and hands the main thread to its event loop. Each failure before the loop goes through fatal and
 * exits with code 101; only running out of memory on the context thread aborts instead.
 */
#include "lib/startup.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <optional>

#include "commands/engine/engine.hpp"
#include "commands/engine/engine_install.hpp"
#include "lib/deep_link.hpp"
#include "lib/dispatch.hpp"
#include "platform/heap.hpp"
#include "platform/thread.hpp"
#include "platform/time_zone.hpp"
#include "shell/facilities.hpp"
#include "shell/web_rendering.hpp"

namespace nuvo {
namespace {

constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << '\n';
  // std::exit still runs static destructors and flushes the standard streams before the process
  // ends.
  std::exit(kFatalExitCode);
}

}  // namespace

std::expected<AppContext, BuiltInConstantError> context_thread_body() {
  return build_app_context();
}

std::expected<void, std::string> setup_app(shell::App& app) {
  auto* deep_link = app.facility_as<shell::DeepLinkFacility>("deep-link");
  // When the deep-link facility registered in run cannot be found under this name, setup fails
  // with this text.
  if (!deep_link) return std::unexpected("state not managed for field `deep-link`");
  // A failed registration only costs deep links; the program goes on without a word.
  (void)deep_link->register_all();
  // Before the page can ask about the engine.
  settle_engine_record(app);
  return {};
}

void on_run_event(shell::App&, const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::exit_requested:
      (void)stop_engine();
      break;
    case shell::RunEventKind::exit:
      // Also an engine that a run_engine task has started but not yet tracked.
      stop_engine_at_exit();
      break;
    default:
      break;
  }
}

void run(int argc, char** argv, const StartOptions& options) {
  shell::AppBuilder builder;
  builder.facility(std::make_unique<shell::OsFacility>())
      .facility(std::make_unique<shell::DialogFacility>())
      .facility(std::make_unique<shell::StoreFacility>())
      .facility(std::make_unique<shell::SingleInstanceFacility>(second_instance_callback))
      .facility(std::make_unique<shell::DeepLinkFacility>())
      .facility(std::make_unique<shell::UpdaterFacility>())
      .facility(std::make_unique<shell::OpenerFacility>());
  builder.setup(setup_app).invoke_handler(dispatch_command).honour_test_hooks(options.test_hooks);

  std::optional<AppContext> context;
  bool failed = false;
  // The lambda captures by reference and sets either `context` or `failed`, which the checks below
  // read.
  auto started = platform::run_on_thread_and_join("context-build", kContextThreadStack, [&] {
    try {
      auto built = context_thread_body();
      if (built) {
        context = *std::move(built);
      } else {
        std::cerr << "context thread failed: " << built.error().message << '\n';
        failed = true;
      }
    } catch (const std::bad_alloc&) {
      std::cerr << "memory allocation failed while building the application context\n";
      // Running out of memory aborts at once, without going through fatal's orderly exit.
      std::abort();
    } catch (const std::exception& e) {
      std::cerr << "context thread failed: " << e.what() << '\n';
      failed = true;
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error());
  // `!context` also catches a thread that ended without setting either result.
  if (failed || !context) fatal("the shell's generated context failed during creation");

  auto app = builder.build(std::move(*context), argc, argv);
  if (!app) fatal("error while building the shell application: " + app.error());
  (*app)->run(on_run_event);
}

void app_main(int argc, char** argv, const StartOptions& options) {
  // These settings are made before run, so they are in place before any shell object is built.
  platform::share_heap_arenas();
  platform::settle_time_zone();
  shell::settle_web_rendering();
  run(argc, argv, options);
}

}  // namespace nuvo
