// Verifying a large update package (100 MB by default) against its minisign signature: the
// updater's check beside the minisign program's `minisign -V` on the same file and signature, in
// the same run, each in a process of its own that reads the file and verifies it:
//
//   updater    the package read whole into memory (as the updater holds a download), then
//              verify_package with the test key's Base64 settings
//   minisign   minisign -V -q -p update.pub -m FILE -x FILE.minisig
//
// Wall time is the median over the runs; peak memory is each process's maximum resident set
// (getrusage of the waited-for child). Run by hand (bench/update_verify.sh); not a test.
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

#include "commands/updater/minisign.hpp"
#include "update_signing.hpp"
#include "utils/fs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double ms = 0;
  long peak_kb = 0;
  bool ok = false;
};

Run wait_child(pid_t pid, Clock::time_point started) {
  int status = 0;
  rusage usage{};
  Run run;
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  run.peak_kb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

Run run_updater(const fs::path& package, const std::string& pubkey, const std::string& signature) {
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto bytes = nuvo::read_file_bytes(package);
    if (!bytes) ::_exit(2);
    ::_exit(nuvo::updater::verify_package(*bytes, pubkey, signature) ? 0 : 1);
  }
  return wait_child(pid, started);
}

Run run_minisign(const fs::path& package, const fs::path& signature) {
  std::vector<std::string> args = {"minisign",
                                   "-V",
                                   "-q",
                                   "-p",
                                   nuvo::test_support::test_public_key().string(),
                                   "-m",
                                   package.string(),
                                   "-x",
                                   signature.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto started = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "minisign", nullptr, nullptr, argv.data(), environ) != 0) return {};
  return wait_child(pid, started);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mb = 100;
  int runs = 5;
  bool legacy = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size-mb" && i + 1 < argc) {
      size_mb = std::stoul(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::stoi(argv[++i]));
    } else if (arg == "--legacy") {
      legacy = true;
    } else {
      std::cerr << "usage: nuvo_bench_update_verify [--size-mb N] [--runs N] [--legacy]\n";
      return 2;
    }
  }

  std::string pattern = (fs::temp_directory_path() / "nuvo-bench-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path package = dir / "package";
  {
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::ofstream out(package, std::ios::binary);
    for (std::size_t mb = 0; mb < size_mb; ++mb) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
  }
  auto signature =
      nuvo::test_support::minisign_sign(package, nuvo::test_support::test_secret_key(), legacy);
  if (!signature) {
    std::cerr << signature.error() << "\n";
    return 1;
  }
  const fs::path signature_file = package.string() + ".minisig";
  const std::string pubkey = nuvo::test_support::base64(
      nuvo::test_support::read_all(nuvo::test_support::test_public_key()));
  const std::string signature_setting = nuvo::test_support::base64(*signature);

  std::vector<double> ours_ms, theirs_ms;
  long ours_peak = 0, theirs_peak = 0;
  for (int i = 0; i < runs; ++i) {
    const Run ours = run_updater(package, pubkey, signature_setting);
    const Run theirs = run_minisign(package, signature_file);
    if (!ours.ok || !theirs.ok) {
      std::cerr << "a verification failed (updater " << ours.ok << ", minisign " << theirs.ok
                << ")\n";
      fs::remove_all(dir);
      return 1;
    }
    ours_ms.push_back(ours.ms);
    theirs_ms.push_back(theirs.ms);
    ours_peak = std::max(ours_peak, ours.peak_kb);
    theirs_peak = std::max(theirs_peak, theirs.peak_kb);
  }
  fs::remove_all(dir);

  const double ours = median(ours_ms);
  const double theirs = median(theirs_ms);
  std::printf("package: %zu MiB, %s signature, %d runs (median wall time, peak resident set)\n",
              size_mb, legacy ? "legacy" : "prehashed", runs);
  std::printf("  updater verify_package  %9.1f ms  %8.1f MiB\n", ours, ours_peak / 1024.0);
  std::printf("  minisign -V             %9.1f ms  %8.1f MiB\n", theirs, theirs_peak / 1024.0);
  std::printf("  time ratio updater / minisign: %.2f\n", ours / theirs);
  std::printf("  updater peak memory / package size: %.2f (the package is held whole)\n",
              ours_peak / 1024.0 / static_cast<double>(size_mb));
  return 0;
}
