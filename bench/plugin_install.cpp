// install_plugin of an archive of 10,000 small files from the stand-in of the maker's servers on
// loopback, beside the two tools that do its two halves on their own, on the same archive in the
// same run:
//
//   install_plugin   the whole command in a process of its own: details, hub, the archive
//                    downloaded into memory, every entry written into a staging folder that then
//                    takes the plugin folder's place, one progress event per entry, the connect
//   curl             the curl program downloading the same archive to a file
//   bsdtar           bsdtar extracting every entry of the archive on disk
//
// and the progress events: how many, what they cost inside the command, and what the page makes
// of them in the real window (under Xvfb, driven by WebKitWebDriver): how many it receives per
// second, and whether it stays responsive meanwhile (the longest gap between the ticks of a 10 ms
// timer and between animation frames of the page while the install runs).
//
// The window part needs the build's API address on loopback and that port free.
// Run by hand (bench/plugin_install.sh); not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_port.hpp"
#include "commands/plugins/plugins.hpp"
#include "e2e/rig.hpp"
#include "measure.hpp"
#include "plugin_content.hpp"
#include "standin/hub.hpp"
#include "standin/plugins.hpp"
#include "standin/standin.hpp"

namespace {

using namespace nuvo::bench;
using namespace std::chrono_literals;

constexpr const char* kPluginId = "bench-plugin";

int run_child(const std::string& api_base) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr) return 2;
  BenchApp app(fs::path(data_home) / "com.vantoro.nuvo.manager");
  const nuvo::api::Endpoints endpoints{api_base, api_base};
  const auto before = Clock::now();
  auto answer = nuvo::install_plugin(app, kPluginId, endpoints);
  return print_child_figures(app, answer,
                             std::chrono::duration<double>(Clock::now() - before).count());
}

// The page's view of one install in the real window; none when the window part cannot run.
std::optional<json> install_in_window(const nuvo::standin::StandIn& server) {
  nuvo::e2e::RigOptions options;
  options.with_driver = true;
  options.driver_env = {{"SSL_CERT_FILE", server.ca_file().string()}};
  auto rig = nuvo::e2e::Rig::start("bench-plugin-install", options);
  if (!rig) {
    std::cerr << "window: " << rig.error() << "\n";
    return std::nullopt;
  }
  const fs::path data_dir = (*rig)->home().data_home() / "Vantoro" / "Nuvo";
  fs::create_directories(data_dir);
  std::ofstream(data_dir / ".access") << "tok-bench";
  auto session = (*rig)->new_session({NUVO_BINARY, {}});
  if (!session) {
    std::cerr << "window: " << session.error() << "\n";
    return std::nullopt;
  }
  if (auto frame = session->wait_for_element("#root [data-testid='frame']", 30s); !frame) {
    std::cerr << "window: the page frame never appeared: " << frame.error() << "\n";
    return std::nullopt;
  }
  (void)session->set_timeouts(600000, std::nullopt, std::nullopt);
  auto seen = session->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const ipc = window.__NUVO_IPC__;
    // (No member "error": the driver would take the answer for a failure of its own.)
    const s = {events: 0, first: null, last: null, ticks: 0, maxTickGap: 0, frames: 0,
               maxFrameGap: 0, start: null, answered: null, connected: null, failure: null};
    let running = true;
    let lastTick = null;
    const timer = setInterval(() => {
      const now = performance.now();
      if (s.start !== null && lastTick !== null) s.maxTickGap = Math.max(s.maxTickGap, now - lastTick);
      lastTick = now;
      if (s.start !== null) s.ticks++;
    }, 10);
    let lastFrame = null;
    const frame = (now) => {
      if (s.start !== null && lastFrame !== null) s.maxFrameGap = Math.max(s.maxFrameGap, now - lastFrame);
      lastFrame = now;
      if (s.start !== null) s.frames++;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const finish = () => { running = false; clearInterval(timer); done(s); };
    Promise.all([
      ipc.listen("manager:progress", () => {
        const now = performance.now();
        if (s.first === null) s.first = now;
        s.last = now;
        s.events++;
      }),
      ipc.listen("plugin:connect", () => { s.connected = performance.now(); }),
    ]).then(() => {
      s.start = performance.now();
      return ipc.invoke("install_plugin", {id: arguments[0]});
    }).then(() => {}, (e) => { s.failure = String(e); }).then(() => {
      s.answered = performance.now();
      const wait = () => {
        if (s.connected !== null || s.failure !== null || performance.now() - s.answered > 10000) finish();
        else setTimeout(wait, 20);
      };
      wait();
    });
  )JS",
                                     json::array({kPluginId}));
  if (!seen) {
    std::cerr << "window: " << seen.error() << "\n";
    return std::nullopt;
  }
  return *seen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_child(argv[2]);
  if (const int status = run_trampoline(argc, argv); status >= 0) return status;

  int files = 10000;
  int runs = 3;
  bool window = true;
  std::string curl = "curl";
  std::string bsdtar = "bsdtar";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--files" && has_value) {
      files = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--runs" && has_value) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-window") {
      window = false;
    } else if (arg == "--curl" && has_value) {
      curl = argv[++i];
    } else if (arg == "--bsdtar" && has_value) {
      bsdtar = argv[++i];
    } else {
      std::cerr << "usage: nuvo_bench_plugin_install [--files N] [--runs N] [--no-window] "
                   "[--curl PROGRAM] [--bsdtar PROGRAM]\n";
      return 2;
    }
  }

  const auto home = make_bench_home("plugin");
  if (!home) return 1;
  const fs::path root = home->root;

  const auto built_at = Clock::now();
  auto archive = std::make_shared<const std::string>(nuvo::bench::plugin_archive(files));
  const fs::path archive_file = root / "plugin.zip";
  std::ofstream(archive_file, std::ios::binary)
      .write(archive->data(), static_cast<std::streamsize>(archive->size()));
  const double build_seconds = std::chrono::duration<double>(Clock::now() - built_at).count();

  // On the build's API port when it is on loopback, so the program in the window finds it too.
  nuvo::standin::Options on_port;
  const auto api_port = nuvo::e2e::loopback_api_port();
  if (window && api_port) on_port.ports = {*api_port};
  if (window && !api_port) {
    std::cerr << "the build's API address is not on loopback: no window part\n";
    window = false;
  }
  auto server = nuvo::standin::StandIn::start(on_port);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  ::setenv("SSL_CERT_FILE", (*server)->ca_file().c_str(), 1);
  nuvo::standin::serve_plugin_catalogue(**server,
                                        {nuvo::standin::local_plugin(kPluginId, 1, "bench/files")});
  const std::string url = nuvo::standin::serve_plugin_release(**server, {kPluginId, "1", archive});
  const std::string ca_file = (*server)->ca_file().string();
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::printf("archive: %d files, %.1f MB (deflate), built in %.1f s; %d runs each, medians\n\n",
              files, archive->size() / 1e6, build_seconds, runs);

  Comparison comparison;
  comparison.self = self;
  comparison.command = "install_plugin";
  comparison.api_base = (*server)->base_url();
  comparison.curl = curl;
  comparison.bsdtar = bsdtar;
  comparison.ca_file = ca_file;
  comparison.archive_url = url;
  comparison.archive_file = archive_file;
  comparison.bsdtar_entries = {};
  comparison.root = root;
  const auto figures = compare(comparison, runs);
  const bool failed = !figures;
  if (!failed) {
    const auto& [ours_s, curl_s, tar_s, emit_s, ours_kib, curl_kib, tar_kib, events, event_bytes] =
        *figures;
    const double ours = median(ours_s), fetch = median(curl_s), extract = median(tar_s);
    std::printf("%-34s %10s %14s\n", "", "wall s", "peak RSS MB");
    std::printf("%-34s %10.3f %14.1f\n", "install_plugin (whole command)", ours,
                median(ours_kib) / 1024.0);
    std::printf("%-34s %10.3f %14.1f\n", "curl, download to a file", fetch,
                median(curl_kib) / 1024.0);
    std::printf("%-34s %10.3f %14.1f\n", "bsdtar, extract every entry", extract,
                median(tar_kib) / 1024.0);
    std::printf("%-34s %10.3f\n\n", "curl + bsdtar", fetch + extract);
    std::printf("ratio: wall install_plugin / (curl + bsdtar) = %.2f\n\n",
                ours / (fetch + extract));
    const double emit = median(emit_s);
    std::printf(
        "progress events: %llu per install (%.1f KB of JSON), %.1f ms in all inside the command "
        "(%.2f us each), %.2f%% of its wall time\n",
        static_cast<unsigned long long>(events), event_bytes / 1e3, emit * 1e3,
        emit * 1e6 / static_cast<double>(std::max<std::uint64_t>(events, 1)), 100.0 * emit / ours);
  }

  if (!failed && window) {
    std::printf("\nin the window (one install from the page):\n");
    std::fflush(stdout);
    if (auto seen = install_in_window(**server)) {
      const json& s = *seen;
      const auto number = [&](const char* key) {
        return s[key].is_number() ? s[key].get<double>() : 0.0;
      };
      const double spread = (number("last") - number("first")) / 1e3;
      const double whole =
          (number("connected") > 0 ? number("connected") : number("answered")) - number("start");
      if (!s["failure"].is_null())
        std::printf("  install_plugin failed: %s\n", s["failure"].dump().c_str());
      std::printf(
          "  install from the call to the connect event: %.3f s (%.2f x the command alone)\n",
          whole / 1e3, whole / 1e3 / median(figures->ours_s));
      std::printf("  progress events received: %.0f of %llu, over %.3f s: %.0f per second\n",
                  number("events"), static_cast<unsigned long long>(figures->events), spread,
                  spread > 0 ? number("events") / spread : 0.0);
      std::printf(
          "  responsiveness meanwhile: longest gap between 10 ms timer ticks %.0f ms "
          "(%.0f ticks); longest gap between frames %.0f ms (%.0f frames)\n",
          number("maxTickGap"), number("ticks"), number("maxFrameGap"), number("frames"));
    }
  }

  (*server)->stop();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return failed ? 1 : 0;
}
