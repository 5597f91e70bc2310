// engine_install of a large archive (200 MB by default) from the stand-in of the maker's servers
// on loopback: wall time and peak memory, beside the two tools that do its two halves on their
// own, run on the same archive in the same run:
//
//   engine_install   the whole command in a process of its own: hub request, the archive
//                    downloaded whole into memory with a progress event per chunk, the engine
//                    entry decompressed into Engine.exe, the engine store written
//   curl             the curl program downloading the same archive to a file
//   bsdtar           bsdtar extracting the same entry from the archive on disk
//
// and the progress events: how many, and what they cost inside the command (building each
// payload and writing its JSON text, as the shell does before it hands the text to the page).
//
// Peak memory is each process's maximum resident set (getrusage of the waited-for child).
// Run by hand (bench/engine_install.sh); not a test.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archives/zip_builder.hpp"
#include "commands/engine/engine_install.hpp"
#include "engine_content.hpp"
#include "measure.hpp"
#include "standin/hub.hpp"
#include "standin/standin.hpp"

namespace {

using namespace nuvo::bench;

constexpr const char* kEntry = "nuvo-engine/Engine.exe";

// The install itself, in the child process: prints one JSON line of its figures.
int run_child(const std::string& api_base) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr) return 2;
  BenchApp app(fs::path(data_home) / "com.vantoro.nuvo.manager");
  const nuvo::api::Endpoints endpoints{api_base, api_base};
  const auto before = Clock::now();
  auto answer = nuvo::engine_install(app, "latest", endpoints);
  return print_child_figures(app, answer,
                             std::chrono::duration<double>(Clock::now() - before).count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_child(argv[2]);
  if (const int status = run_trampoline(argc, argv); status >= 0) return status;

  std::size_t size_mb = 200;
  int runs = 3;
  std::string curl = "curl";
  std::string bsdtar = "bsdtar";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--size-mb" && has_value) {
      size_mb = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--runs" && has_value) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--curl" && has_value) {
      curl = argv[++i];
    } else if (arg == "--bsdtar" && has_value) {
      bsdtar = argv[++i];
    } else {
      std::cerr << "usage: nuvo_bench_engine_install [--size-mb N] [--runs N] [--curl PROGRAM] "
                   "[--bsdtar PROGRAM]\n";
      return 2;
    }
  }

  const auto home = make_bench_home("install");
  if (!home) return 1;
  const fs::path root = home->root;
  const fs::path data_dir = home->data_dir;

  // Sized so the archive comes out near the size asked for.
  std::printf("building the archive...\n");
  std::fflush(stdout);
  const auto built_at = Clock::now();
  const std::size_t content_size = size_mb * (1 << 20) * 124 / 100;
  const std::string content = nuvo::bench::engine_content(content_size);
  auto archive = std::make_shared<const std::string>([&] {
    const auto bytes = nuvo::test_archives::build_zip({
        nuvo::test_archives::zip_entry("nuvo-engine/README.txt", "Nuvo engine\n"),
        nuvo::test_archives::zip_entry(kEntry, content, nuvo::test_archives::Method::deflate,
                                       0100755),
    });
    return std::string(bytes.begin(), bytes.end());
  }());
  const fs::path archive_file = root / "engine.zip";
  std::ofstream(archive_file, std::ios::binary)
      .write(archive->data(), static_cast<std::streamsize>(archive->size()));
  const double build_seconds = std::chrono::duration<double>(Clock::now() - built_at).count();

  auto server = nuvo::standin::StandIn::start();
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  ::setenv("SSL_CERT_FILE", (*server)->ca_file().c_str(), 1);
  const std::string url =
      nuvo::standin::serve_engine_release(**server, {"latest", archive, "engine-bench", "1.0.0"});
  const std::string ca_file = (*server)->ca_file().string();
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::printf(
      "archive %.1f MB (entry %.1f MB, deflate), built in %.1f s; %d runs each, "
      "medians\n\n",
      archive->size() / 1e6, content.size() / 1e6, build_seconds, runs);

  Comparison comparison;
  comparison.self = self;
  comparison.command = "engine_install";
  comparison.api_base = (*server)->base_url();
  comparison.curl = curl;
  comparison.bsdtar = bsdtar;
  comparison.ca_file = ca_file;
  comparison.archive_url = url;
  comparison.archive_file = archive_file;
  comparison.bsdtar_entries = {kEntry};
  comparison.root = root;
  comparison.before_each = [&] { fs::remove(data_dir / "Engine.exe"); };
  const auto figures = compare(comparison, runs);
  const bool failed = !figures;
  if (!failed) {
    const auto& [ours_s, curl_s, tar_s, emit_s, ours_kib, curl_kib, tar_kib, events, event_bytes] =
        *figures;
    const double ours = median(ours_s), fetch = median(curl_s), extract = median(tar_s);
    const long ours_peak = median(ours_kib), curl_peak = median(curl_kib),
               tar_peak = median(tar_kib);
    std::printf("%-34s %10s %14s\n", "", "wall s", "peak RSS MB");
    std::printf("%-34s %10.3f %14.1f\n", "engine_install (whole command)", ours,
                ours_peak / 1024.0);
    std::printf("%-34s %10.3f %14.1f\n", "curl, download to a file", fetch, curl_peak / 1024.0);
    std::printf("%-34s %10.3f %14.1f\n", "bsdtar, extract the entry", extract, tar_peak / 1024.0);
    std::printf("%-34s %10.3f %14s\n\n", "curl + bsdtar", fetch + extract, "");
    std::printf(
        "ratios: wall engine_install / (curl + bsdtar) = %.2f; / curl = %.2f; "
        "/ bsdtar = %.2f\n",
        ours / (fetch + extract), ours / fetch, ours / extract);
    std::printf(
        "        peak engine_install / max(curl, bsdtar) = %.2f; "
        "engine_install peak over the archive size = %.2f\n\n",
        static_cast<double>(ours_peak) / std::max(curl_peak, tar_peak),
        ours_peak * 1024.0 / static_cast<double>(archive->size()));
    const double emit = median(emit_s);
    std::printf(
        "progress events: %llu per install (%.1f KB of JSON), %.1f ms in all "
        "(%.2f us each), %.2f%% of the install's wall time\n",
        static_cast<unsigned long long>(events), event_bytes / 1e3, emit * 1e3,
        emit * 1e6 / static_cast<double>(std::max<std::uint64_t>(events, 1)), 100.0 * emit / ours);
  }

  (*server)->stop();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return failed ? 1 : 0;
}
