// What the install benchmarks share: an application handle that counts the progress events and
// times what each one costs, and child processes measured for wall time and peak memory through
// a small trampoline process.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "shell/app_handle.hpp"
#include "shell/store.hpp"

extern char** environ;

namespace nuvo::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Counts the events and times what each one costs the command.
class BenchApp final : public AppHandle {
 public:
  explicit BenchApp(fs::path folder)
      : config_(app_config()),
        stores_([folder] { return std::expected<fs::path, std::string>(folder); }) {}

  void emit(std::string_view event, const json& payload) override {
    const auto before = Clock::now();
    // What the shell does with every payload before it reaches a web view.
    const std::string text = json(std::string(event)).dump() + payload.dump();
    bytes += text.size();
    emit_time += Clock::now() - before;
    if (event == "manager:progress") ++progress_events;
  }
  const AppPackage& package() const override { return package_; }
  const AppConfig& config() const override { return config_; }
  std::expected<std::shared_ptr<shell::Store>, std::string> store(std::string_view file) override {
    return stores_.open(file);
  }
  void exit_immediately(int) override {}

  std::uint64_t progress_events = 0;
  std::uint64_t bytes = 0;
  Clock::duration emit_time{};

 private:
  AppConfig config_;
  AppPackage package_;
  shell::StoreCollection stores_;
};

// What a child process that ran the command prints: one JSON line of its figures. Answers the
// child's exit status.
inline int print_child_figures(const BenchApp& app, const CommandResult& answer, double seconds) {
  const json figures = {
      {"ok", answer.has_value()},
      {"answer", answer ? answer->dump() : answer.error()},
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
inline Run spawn_and_wait(const std::vector<std::string>& argv, const fs::path& out) {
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

// The trampoline, when the process was started as one (argv[1] == "--measure"): a fresh, small
// process that starts the measured one. A child's peak resident set starts from the memory of
// the process it was forked from, so the benchmark, which holds the archive, must not be that
// process. Answers the exit status to end with, or -1 when this is no trampoline.
inline int run_trampoline(int argc, char** argv) {
  if (argc < 5 || std::string_view(argv[1]) != "--measure") return -1;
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

// Runs `argv` through this program's own trampoline (`self`), stdout to `out`.
inline Run measure(const std::string& self, const std::vector<std::string>& argv,
                   const fs::path& out) {
  const fs::path result = out.string() + ".run";
  std::vector<std::string> trampoline = {self, "--measure", result.string(), out.string()};
  trampoline.insert(trampoline.end(), argv.begin(), argv.end());
  if (spawn_and_wait(trampoline, "/dev/null").status != 0) return {};
  const json figures = json::parse(std::ifstream(result), nullptr, false);
  if (!figures.is_object()) return {};
  return {figures["seconds"].get<double>(), figures["peak_kib"].get<long>(),
          figures["status"].get<int>()};
}

struct BenchHome {
  fs::path root;
  fs::path data_dir;  // <root>/data/Vantoro/Nuvo
};

// A home of its own below /tmp for this process and what it starts, signed in with a clear-text
// token file, so that no keyring is asked.
inline std::optional<BenchHome> make_bench_home(std::string_view name) {
  std::string folder = "/tmp/nuvo-bench-" + std::string(name) + "-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
  BenchHome home{folder, fs::path(folder) / "data" / "Vantoro" / "Nuvo"};
  ::setenv("HOME", home.root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.root / "data").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvo-bench/bus", 1);
  fs::create_directories(home.data_dir);
  std::ofstream(home.data_dir / ".access") << "tok-bench";
  return home;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One command run in a child process of this program (`self --child API_BASE`, which prints one
// JSON line: ok, answer, progress_events, emit_seconds, event_bytes), beside curl downloading
// its archive and bsdtar extracting it, `runs` times over.
struct Comparison {
  std::string self;
  std::string command;  // its name, for the messages
  std::string api_base;
  std::string curl = "curl";
  std::string bsdtar = "bsdtar";
  std::string ca_file;
  std::string archive_url;
  fs::path archive_file;
  std::vector<std::string> bsdtar_entries;  // none: every entry
  fs::path root;                            // for the tools' output
  std::function<void()> before_each;        // removes what the last run installed
};

struct Figures {
  std::vector<double> ours_s, curl_s, tar_s, emit_s;
  std::vector<long> ours_kib, curl_kib, tar_kib;
  std::uint64_t events = 0;
  std::uint64_t event_bytes = 0;
};

// The figures of every run; none, after a message on standard error, when one run fails.
inline std::optional<Figures> compare(const Comparison& c, int runs) {
  Figures f;
  for (int run = 0; run < runs; ++run) {
    if (c.before_each) c.before_each();
    const Run ours = measure(c.self, {c.self, "--child", c.api_base}, c.root / "child.json");
    const json figures = json::parse(std::ifstream(c.root / "child.json"), nullptr, false);
    if (ours.status != 0 || !figures.is_object() || !figures["ok"].get<bool>()) {
      std::cerr << c.command << " failed: "
                << (figures.is_object() ? figures["answer"].get<std::string>() : "no figures")
                << "\n";
      return std::nullopt;
    }
    f.ours_s.push_back(ours.seconds);
    f.ours_kib.push_back(ours.peak_kib);
    f.emit_s.push_back(figures["emit_seconds"].get<double>());
    f.events = figures["progress_events"].get<std::uint64_t>();
    f.event_bytes = figures["event_bytes"].get<std::uint64_t>();

    const Run fetched = measure(
        c.self,
        {c.curl, "-sS", "--cacert", c.ca_file, "-o", (c.root / "curl.zip").string(), c.archive_url},
        c.root / "curl.out");
    if (fetched.status != 0) {
      std::cerr << "curl failed with status " << fetched.status << "\n";
      return std::nullopt;
    }
    f.curl_s.push_back(fetched.seconds);
    f.curl_kib.push_back(fetched.peak_kib);

    fs::remove_all(c.root / "tar");
    fs::create_directories(c.root / "tar");
    std::vector<std::string> tar = {c.bsdtar, "-xf", c.archive_file.string(), "-C",
                                    (c.root / "tar").string()};
    tar.insert(tar.end(), c.bsdtar_entries.begin(), c.bsdtar_entries.end());
    const Run extracted = measure(c.self, tar, c.root / "tar.out");
    if (extracted.status != 0) {
      std::cerr << "bsdtar failed with status " << extracted.status << "\n";
      return std::nullopt;
    }
    f.tar_s.push_back(extracted.seconds);
    f.tar_kib.push_back(extracted.peak_kib);
  }
  return f;
}

}  // namespace nuvo::bench
