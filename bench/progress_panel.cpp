// The page's real progress panel during an engine install, in the real window (under Xvfb,
// driven by WebKitWebDriver): the interval between the page's animation frames while idle and
// while the install's progress events arrive, p99 of each against the bound of 1.25 x idle; and
// the sizes of the page's script and stylesheet, raw and Brotli-compressed (as embedded).
//
// The install is the one a user starts: a click on "Install latest" of the engine control, the
// archive from the stand-in's hub on the build's API address (which must be on loopback and free).
// The cold start with the real page beside MiniBrowser is bench/run.sh.
//
// Run by hand (bench/progress_panel.sh); not a test.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_port.hpp"
#include "archives/zip_builder.hpp"
#include "e2e/rig.hpp"
#include "e2e_support.hpp"
#include "engine_content.hpp"
#include "standin/demo.hpp"
#include "standin/hub.hpp"
#include "standin/standin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t brotli_size(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             out.data()))
    return 0;
  return size;
}

void print_page_sizes() {
  std::printf("%-40s %12s %12s\n", "page file (" NUVO_UI_DIST ")", "raw KiB", "Brotli KiB");
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(NUVO_UI_DIST))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string data = read_file(file);
    std::printf("%-40s %12.1f %12.1f\n", fs::relative(file, NUVO_UI_DIST).generic_string().c_str(),
                data.size() / 1024.0, brotli_size(data) / 1024.0);
  }
  std::printf("\n");
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  int size_mb = 200;
  int idle_seconds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size-mb" && i + 1 < argc) {
      size_mb = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--idle-seconds" && i + 1 < argc) {
      idle_seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::cerr << "usage: nuvo_bench_progress_panel [--size-mb N] [--idle-seconds N]\n";
      return 2;
    }
  }
  print_page_sizes();

  const auto port = nuvo::e2e::loopback_api_port();
  if (!port) {
    std::cerr << "the build's API address is not on loopback\n";
    return 1;
  }
  std::printf("building a %d MB engine archive...\n", size_mb);
  std::fflush(stdout);
  auto archive = std::make_shared<const std::string>([&] {
    const auto bytes = nuvo::test_archives::build_zip({
        nuvo::test_archives::zip_entry(
            "nuvo-engine/Engine.exe",
            nuvo::bench::engine_content(static_cast<std::size_t>(size_mb) << 20),
            nuvo::test_archives::Method::deflate, 0100755),
    });
    return std::string(bytes.begin(), bytes.end());
  }());

  nuvo::standin::Options on_port;
  on_port.ports = {*port};
  auto server = nuvo::standin::StandIn::start(on_port);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  nuvo::standin::serve_demo_content(**server);
  nuvo::standin::serve_engine_release(**server, {"latest", archive, "engine-bench", "1.0.0"});

  nuvo::e2e::RigOptions options;
  options.with_driver = true;
  options.driver_env = {{"SSL_CERT_FILE", (*server)->ca_file().string()}};
  auto rig = nuvo::e2e::Rig::start("bench-progress-panel", options);
  if (!rig) {
    std::cerr << rig.error() << "\n";
    return 1;
  }
  // Signed in as an earlier version left it, so the page starts signed in and the install runs.
  nuvo::e2e::write_clear_token(**rig, "tok-bench");
  auto session = (*rig)->new_session({NUVO_BINARY, {}});
  if (!session || !session->wait_for_element("#root [data-testid='user-menu'] .ant-avatar", 60s)) {
    std::cerr << "the page did not start\n";
    return 1;
  }
  (void)session->set_timeouts(900000, std::nullopt, std::nullopt);
  auto seen = session->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const idleMs = arguments[0] * 1000;
    const s = {idle: [], install: [], events: 0, shown: false, phase: 'idle'};
    let last = null;
    const frame = (now) => {
      if (last !== null && s.phase !== 'done') s[s.phase].push(now - last);
      last = now;
      if (document.querySelector('[data-testid="progress-panel"]')) s.shown = true;
      if (s.phase !== 'done') requestAnimationFrame(frame);
    };
    window.__NUVO_IPC__.listen('manager:progress', () => { s.events++; }).then(() =>
      window.__NUVO_IPC__.listen('engine:installed', () => {
        setTimeout(() => { s.phase = 'done'; done(s); }, 500);
      })).then(() => {
      requestAnimationFrame(frame);
      setTimeout(() => {
        const install = [...document.querySelectorAll('button')]
          .find((b) => b.textContent.trim() === 'Install latest');
        if (!install) { s.phase = 'done'; done({failure: 'no "Install latest" button'}); return; }
        s.phase = 'install';
        install.click();
      }, idleMs);
    });
  )JS",
                                     json::array({idle_seconds}));
  if (!seen || seen->contains("failure")) {
    std::cerr << "window: " << (seen ? (*seen)["failure"].dump() : seen.error()) << "\n";
    return 1;
  }
  const auto idle = (*seen)["idle"].get<std::vector<double>>();
  const auto install = (*seen)["install"].get<std::vector<double>>();
  const double idle_p99 = percentile(idle, 0.99);
  const double install_p99 = percentile(install, 0.99);
  std::printf("%-44s %10s %10s %10s %8s\n", "animation-frame interval", "frames", "p50 ms",
              "p99 ms", "max ms");
  std::printf("%-44s %10zu %10.1f %10.1f %8.1f\n", "idle page", idle.size(), percentile(idle, 0.5),
              idle_p99, percentile(idle, 1.0));
  std::printf("%-44s %10zu %10.1f %10.1f %8.1f\n", "engine install, progress panel shown",
              install.size(), percentile(install, 0.5), install_p99, percentile(install, 1.0));
  std::printf("\n%d progress events; the panel showed: %s\n", (*seen)["events"].get<int>(),
              (*seen)["shown"].get<bool>() ? "yes" : "no");
  std::printf("install p99 / idle p99 = %.2f (bound 1.25)\n",
              idle_p99 > 0 ? install_p99 / idle_p99 : 0.0);
  return 0;
}
