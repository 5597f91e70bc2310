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
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

#include "app_config.hpp"
#include "archives/zip_builder.hpp"
#include "commands/engine/engine_install.hpp"
#include "shell/app_handle.hpp"
#include "shell/store.hpp"
#include "standin/hub.hpp"
#include "standin/standin.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kEntry = "nuvo-engine/Engine.exe";

// Counts the events and times what each one costs the command.
class BenchApp final : public nuvo::AppHandle {
 public:
  explicit BenchApp(fs::path folder)
      : config_(nuvo::app_config()),
        stores_([folder] { return std::expected<fs::path, std::string>(folder); }) {}

  void emit(std::string_view event, const json& payload) override {
    const auto before = Clock::now();
    // What the shell does with every payload before it reaches a web view.
    const std::string text = json(std::string(event)).dump() + payload.dump();
    bytes += text.size();
    emit_time += Clock::now() - before;
    if (event == "manager:progress") ++progress_events;
  }
  const nuvo::AppPackage& package() const override { return package_; }
  const nuvo::AppConfig& config() const override { return config_; }
  std::expected<std::shared_ptr<nuvo::shell::Store>, std::string> store(
      std::string_view file) override {
    return stores_.open(file);
  }

  std::uint64_t progress_events = 0;
  std::uint64_t bytes = 0;
  Clock::duration emit_time{};

 private:
  nuvo::AppConfig config_;
  nuvo::AppPackage package_;
  nuvo::shell::StoreCollection stores_;
};

// The install itself, in the child process: prints one JSON line of its figures.
int run_child(const std::string& api_base) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr) return 2;
  BenchApp app(fs::path(data_home) / "com.vantoro.nuvo.manager");
  const nuvo::api::Endpoints endpoints{api_base, api_base};
  const auto before = Clock::now();
  auto answer = nuvo::engine_install(app, "latest", endpoints);
  const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
  json figures = {
      {"ok", answer.has_value()},
      {"answer", answer ? answer->get<std::string>() : answer.error()},
      {"seconds", seconds},
      {"progress_events", app.progress_events},
      {"emit_seconds", std::chrono::duration<double>(app.emit_time).count()},
      {"event_bytes", app.bytes},
  };
  std::cout << figures.dump() << std::endl;
  return answer ? 0 : 1;
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Spawns `argv` with stdout to `out`, waits for it, and answers its wall time, peak resident set
// and exit status.
Run spawn_and_wait(const std::vector<std::string>& argv, const fs::path& out) {
  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  for (auto& arg : owned) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Run run;
  const auto before = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - before).count();
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The trampoline: a fresh, small process that starts the measured one. A child's peak resident
// set starts from the memory of the process it was forked from, so the benchmark, which holds
// the archive, must not be that process.
int run_trampoline(int argc, char** argv) {
  // --measure RESULT OUT PROGRAM ARGS...
  const fs::path result = argv[2];
  const fs::path out = argv[3];
  const Run run = spawn_and_wait(std::vector<std::string>(argv + 4, argv + argc), out);
  std::ofstream(result) << json({{"seconds", run.seconds},
                                 {"peak_kib", run.peak_kib},
                                 {"status", run.status}})
                               .dump();
  return 0;
}

Run measure(const std::string& self, const std::vector<std::string>& argv, const fs::path& out) {
  const fs::path result = out.string() + ".run";
  std::vector<std::string> trampoline = {self, "--measure", result.string(), out.string()};
  trampoline.insert(trampoline.end(), argv.begin(), argv.end());
  if (spawn_and_wait(trampoline, "/dev/null").status != 0) return {};
  const json figures = json::parse(std::ifstream(result), nullptr, false);
  if (!figures.is_object()) return {};
  return {figures["seconds"].get<double>(), figures["peak_kib"].get<long>(),
          figures["status"].get<int>()};
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Engine-like content: blocks of random bytes (code and data that do not compress) between blocks
// of a small alphabet (tables and text that do), so deflate shrinks it to about four fifths.
std::string engine_content(std::size_t size) {
  std::string content(size, '\0');
  std::mt19937_64 random(20240611);
  constexpr std::size_t kBlock = 64 << 10;
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = random();
    const bool text = (at / kBlock) % 2 == 1;
    for (std::size_t i = 0; i < 8 && at + i < size; ++i) {
      const auto byte = static_cast<unsigned char>(word >> (8 * i));
      content[at + i] = text ? static_cast<char>('a' + (byte & 0x0F)) : static_cast<char>(byte);
    }
  }
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_child(argv[2]);
  if (argc >= 5 && std::string(argv[1]) == "--measure") return run_trampoline(argc, argv);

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

  // A home of its own, signed in with a clear-text token file; no keyring is asked.
  char folder_template[] = "/tmp/nuvo-bench-install-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) return 1;
  const fs::path root = folder_template;
  const fs::path data_dir = root / "data" / "Vantoro" / "Nuvo";
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvo-bench/bus", 1);
  fs::create_directories(data_dir);
  std::ofstream(data_dir / ".access") << "tok-bench";

  // Sized so the archive comes out near the size asked for.
  std::printf("building the archive...\n");
  std::fflush(stdout);
  const auto built_at = Clock::now();
  const std::size_t content_size = size_mb * (1 << 20) * 124 / 100;
  const std::string content = engine_content(content_size);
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

  std::vector<double> ours_s, curl_s, tar_s, emit_s;
  std::vector<long> ours_kib, curl_kib, tar_kib;
  std::uint64_t events = 0;
  std::uint64_t event_bytes = 0;
  bool failed = false;
  for (int run = 0; run < runs && !failed; ++run) {
    fs::remove(data_dir / "Engine.exe");
    const Run ours = measure(self, {self, "--child", (*server)->base_url()}, root / "child.json");
    const json figures = json::parse(std::ifstream(root / "child.json"), nullptr, false);
    if (ours.status != 0 || !figures.is_object() || !figures["ok"].get<bool>()) {
      std::cerr << "engine_install failed: "
                << (figures.is_object() ? figures["answer"].get<std::string>() : "no figures")
                << "\n";
      failed = true;
      break;
    }
    ours_s.push_back(ours.seconds);
    ours_kib.push_back(ours.peak_kib);
    emit_s.push_back(figures["emit_seconds"].get<double>());
    events = figures["progress_events"].get<std::uint64_t>();
    event_bytes = figures["event_bytes"].get<std::uint64_t>();

    const Run fetched =
        measure(self, {curl, "-sS", "--cacert", ca_file, "-o", (root / "curl.zip").string(), url},
                root / "curl.out");
    if (fetched.status != 0) {
      std::cerr << "curl failed with status " << fetched.status << "\n";
      failed = true;
      break;
    }
    curl_s.push_back(fetched.seconds);
    curl_kib.push_back(fetched.peak_kib);

    fs::remove_all(root / "tar");
    fs::create_directories(root / "tar");
    const Run extracted =
        measure(self, {bsdtar, "-xf", archive_file.string(), "-C", (root / "tar").string(), kEntry},
                root / "tar.out");
    if (extracted.status != 0) {
      std::cerr << "bsdtar failed with status " << extracted.status << "\n";
      failed = true;
      break;
    }
    tar_s.push_back(extracted.seconds);
    tar_kib.push_back(extracted.peak_kib);
  }

  if (!failed) {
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
