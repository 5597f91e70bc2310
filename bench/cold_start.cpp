// Cold start of the program beside WebKitGTK's MiniBrowser opening the same built start page from
// a file in a window of the same size, under Xvfb: the time from exec to the main window being
// mapped, the time from exec to the page being painted, and the memory (PSS summed over the
// program and its WebKit processes) once the page is there. Each run gets a fresh home, D-Bus
// session and X server; no automation is involved, so what is timed is the program as a user
// starts it. The two take turns, and each ratio is taken within one pair of runs.
//
// Run by hand through bench/run.sh; not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/rig.hpp"
#include "memory.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace e2e = nuvo::e2e;

struct Target {
  std::string label;
  fs::path binary;
  std::vector<std::string> args;
  // MiniBrowser has no size option: its window is resized once mapped, to the program's size.
  std::optional<e2e::Size> resize;
};

struct Run {
  double mapped_ms = 0;
  double painted_ms = 0;
  std::optional<double> complete_ms;  // when a reference picture was given and matched
  long rss_painted_kib = 0;           // PSS sums
  long rss_settled_kib = 0;
  std::map<std::string, long> rss_by_process;  // PSS at "settled", by process
  e2e::Geometry window;
  e2e::Image settled;  // the window's picture after the settle time
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::map<std::string, long> memory_by_process(pid_t root) {
  return nuvo::bench::pss_by_process(root);
}

long total(const std::map<std::string, long>& sizes) { return nuvo::bench::sum_of(sizes); }

// Resizes a window the way a window manager would, with xdotool in the rig's environment.
bool resize_window(e2e::Rig& rig, e2e::WindowId window, e2e::Size size) {
  e2e::SpawnOptions spec;
  spec.argv = {"xdotool", "windowsize", std::to_string(window), std::to_string(size.width),
               std::to_string(size.height)};
  spec.env = rig.environment();
  auto tool = e2e::Process::spawn(spec);
  return tool && tool->wait_for(10s).value_or(1) == 0;
}

// Waits until the window shows exactly `reference` (the settled picture of an earlier run):
// the page is complete, not only begun. Woken by X Damage like the first-paint wait.
bool wait_until_matches(e2e::XConnection& x, e2e::WindowId window, const e2e::Image& reference,
                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto image = x.capture(window);
    if (image && image->width == reference.width && image->height == reference.height &&
        image->pixels == reference.pixels) {
      return true;
    }
    if (Clock::now() >= deadline) return false;
    x.wait_for_damage(window, std::chrono::milliseconds(100));
  }
}

std::expected<Run, std::string> run_once(const Target& target, std::chrono::milliseconds settle,
                                         const e2e::Image* reference,
                                         const std::optional<fs::path>& png) {
  auto rig = e2e::Rig::start("bench");
  if (!rig) return std::unexpected(rig.error());
  e2e::XConnection& x = (*rig)->x();

  const auto start = Clock::now();
  auto app = (*rig)->launch(target.binary, target.args, {{"NUVO_AUTOMATION", std::nullopt}});
  if (!app) return std::unexpected(app.error());
  auto window = x.wait_for_window_of_pid(app->pid(), 60s);
  if (!window) return std::unexpected(window.error());
  Run run;
  run.mapped_ms = ms_since(start);
  if (target.resize && !resize_window(**rig, *window, *target.resize))
    return std::unexpected("the window could not be resized");

  auto painted = e2e::wait_until_painted(x, *window, 60s);
  if (!painted) return std::unexpected(painted.error());
  run.painted_ms = ms_since(start);
  if (reference) {
    if (painted->image.pixels == reference->pixels) {
      run.complete_ms = run.painted_ms;
    } else if (wait_until_matches(x, *window, *reference, 10s)) {
      run.complete_ms = ms_since(start);
    }
  }
  run.rss_painted_kib = total(memory_by_process(app->pid()));

  std::this_thread::sleep_for(settle);
  run.rss_by_process = memory_by_process(app->pid());
  run.rss_settled_kib = total(run.rss_by_process);
  run.window = x.geometry(*window).value_or(e2e::Geometry{});
  if (auto image = x.capture(*window)) {
    if (png) (void)e2e::write_png(*image, *png);
    run.settled = std::move(*image);
  }

  if (x.send_delete_window(*window) && app->wait_for(10s)) return run;
  app->stop();
  return run;
}

// MiniBrowser opens the page as file://, where the root-relative references of the build
// ("/assets/index-….js") would point at the file-system root. The copy gets each reference to one
// of its own files rewritten relative to where it is resolved: the document for HTML and script,
// the stylesheet's folder for CSS.
std::expected<int, std::string> copy_page_for_file_url(const fs::path& dist, const fs::path& to) {
  std::error_code ec;
  fs::copy(dist, to, fs::copy_options::recursive, ec);
  if (ec) return std::unexpected("cannot copy " + dist.string() + ": " + ec.message());
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), to).generic_string());
  }
  int rewritten = 0;
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".html" && ext != ".js" && ext != ".css")) continue;
    std::string text = e2e::read_text(entry.path());
    // Script and markup resolve against the document at the root; a stylesheet against its
    // own folder.
    std::string base = "./";
    if (ext == ".css") {
      const fs::path folder = fs::relative(entry.path().parent_path(), to);
      if (folder != ".") {
        base.clear();
        for (auto it = folder.begin(); it != folder.end(); ++it) base += "../";
      }
    }
    for (const auto& file : files) {
      for (const char* quote : {"\"", "'", "("}) {
        const std::string close = std::string(quote) == "(" ? ")" : quote;
        const std::string from = quote + ("/" + file) + close;
        const std::string into = quote + (base + file) + close;
        for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
          text.replace(pos, from.size(), into);
          pos += into.size();
          ++rewritten;
        }
      }
    }
    std::ofstream(entry.path(), std::ios::trunc | std::ios::binary) << text;
  }
  return rewritten;
}

template <typename T, typename F>
double median_of(const std::vector<T>& runs, F field) {
  std::vector<double> values;
  for (const auto& r : runs) values.push_back(static_cast<double>(field(r)));
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename T, typename F>
std::pair<double, double> range_of(const std::vector<T>& runs, F field) {
  double lo = 1e300, hi = -1e300;
  for (const auto& r : runs) {
    lo = std::min(lo, static_cast<double>(field(r)));
    hi = std::max(hi, static_cast<double>(field(r)));
  }
  return {lo, hi};
}

void usage() {
  std::cerr << "usage: nuvo_bench_cold_start [--runs N] [--binary PATH] [--ui-dist DIR]\n"
               "                             [--minibrowser PATH] [--settle-ms N] [--no-warmup]\n"
               "                             [--png-dir DIR]\n";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  fs::path binary = NUVO_BINARY;
  fs::path ui_dist = NUVO_UI_DIST;
  fs::path minibrowser = NUVO_MINIBROWSER;
  auto settle = std::chrono::milliseconds(1000);
  bool warmup = true;
  std::optional<fs::path> png_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--runs") {
      runs = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--binary") {
      binary = value();
    } else if (arg == "--ui-dist") {
      ui_dist = value();
    } else if (arg == "--minibrowser") {
      minibrowser = value();
    } else if (arg == "--settle-ms") {
      settle = std::chrono::milliseconds(std::atoi(value().c_str()));
    } else if (arg == "--no-warmup") {
      warmup = false;
    } else if (arg == "--png-dir") {
      png_dir = fs::path(value());
    } else {
      usage();
      return 2;
    }
  }
  for (const auto& [what, path] :
       {std::pair{"program", binary}, std::pair{"MiniBrowser", minibrowser},
        std::pair{"start page", ui_dist / "index.html"}}) {
    if (!fs::exists(path)) {
      std::cerr << "no " << what << " at " << path << "\n";
      return 1;
    }
  }

  auto workspace = e2e::TestHome::create("bench-page");
  if (!workspace) {
    std::cerr << workspace.error() << "\n";
    return 1;
  }
  const fs::path page = workspace->root() / "page";
  auto rewritten = copy_page_for_file_url(ui_dist, page);
  if (!rewritten) {
    std::cerr << rewritten.error() << "\n";
    return 1;
  }

  // --full-screen: without a window manager it only drops MiniBrowser's toolbar, so its window
  // is the web view alone, as the program's is; its size is the program's, taken from the
  // program's run of each pair. Module scripts from a file:// page count as cross-origin (origin
  // "null") unless file URLs may read each other.
  std::vector<Target> targets = {
      {"nuvo-manager", fs::absolute(binary), {}, std::nullopt},
      {"MiniBrowser (file://)",
       minibrowser,
       {"--full-screen", "--allow-file-access-from-file-urls=true",
        "file://" + (page / "index.html").string()},
       std::nullopt},
  };
  if (png_dir) fs::create_directories(*png_dir);

  std::vector<std::vector<Run>> results(targets.size());
  // The settled picture of each target's warm-up run: what "complete" looks like.
  std::vector<std::optional<e2e::Image>> references(targets.size());
  const int total_runs = runs + (warmup ? 1 : 0);
  for (int i = 0; i < total_runs; ++i) {
    const bool counted = !warmup || i > 0;
    // Alternate the two so that a slow spell of the machine hits both alike.
    for (std::size_t t = 0; t < targets.size(); ++t) {
      std::optional<fs::path> png;
      if (png_dir && i == total_runs - 1)
        png = *png_dir / (t == 0 ? "nuvo-manager.png" : "minibrowser.png");
      const e2e::Image* reference = references[t] ? &*references[t] : nullptr;
      auto run = run_once(targets[t], settle, reference, png);
      if (!run) {
        std::cerr << targets[t].label << ", run " << i << ": " << run.error() << "\n";
        return 1;
      }
      std::fprintf(
          stderr, "%-22s %s %2d: mapped %7.1f ms, painted %7.1f ms, complete %7.1f ms, %6.1f MiB\n",
          targets[t].label.c_str(), counted ? "run   " : "warmup",
          counted ? i + (warmup ? 0 : 1) : 0, run->mapped_ms, run->painted_ms,
          run->complete_ms.value_or(0), run->rss_settled_kib / 1024.0);
      if (t == 0) targets[1].resize = e2e::Size{run->window.width, run->window.height};
      if (!counted) references[t] = std::move(run->settled);
      if (counted) results[t].push_back(std::move(*run));
    }
  }

  auto row = [&](const char* name, auto field, const char* unit, double scale) {
    std::printf("%-36s", name);
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const double med = median_of(results[t], field) / scale;
      const auto [lo, hi] = range_of(results[t], field);
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.1f %s (%.1f-%.1f)", med, unit, lo / scale, hi / scale);
      std::printf("  %-30s", cell);
    }
    std::printf("\n");
  };
  std::printf(
      "\nCold start under Xvfb 1920x1080x24, median (min-max) of %d runs%s;\n"
      "each run: fresh HOME/XDG folders, D-Bus session and X server.\n\n",
      runs, warmup ? " after one warm-up run each" : "");
  std::printf("%-36s", "");
  for (const auto& t : targets) std::printf("  %-30s", t.label.c_str());
  std::printf("\n");
  row(
      "exec -> main window mapped", [](const Run& r) { return r.mapped_ms; }, "ms", 1.0);
  row(
      "exec -> start page painted", [](const Run& r) { return r.painted_ms; }, "ms", 1.0);
  bool all_complete = warmup;
  for (const auto& target_runs : results) {
    for (const auto& r : target_runs) all_complete = all_complete && r.complete_ms.has_value();
  }
  if (all_complete) {
    row(
        "exec -> start page complete", [](const Run& r) { return *r.complete_ms; }, "ms", 1.0);
  }
  row(
      "PSS sum once painted", [](const Run& r) { return r.rss_painted_kib; }, "MiB", 1024.0);
  char settled[64];
  std::snprintf(settled, sizeof settled, "PSS sum %lld ms later",
                static_cast<long long>(settle.count()));
  row(
      settled, [](const Run& r) { return r.rss_settled_kib; }, "MiB", 1024.0);

  // Each ratio within one pair of runs (the program's, then MiniBrowser's right after it).
  auto ratio_row = [&](const char* name, auto field) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < results[0].size() && i < results[1].size(); ++i)
      ratios.push_back(static_cast<double>(field(results[0][i])) / field(results[1][i]));
    std::sort(ratios.begin(), ratios.end());
    const double med = median_of(ratios, [](double r) { return r; });
    std::printf("%-36s  %.2f (%.2f-%.2f)\n", name, med, ratios.front(), ratios.back());
  };
  std::printf("\nratio nuvo-manager / MiniBrowser, median (min-max) of the pairs:\n");
  ratio_row("exec -> main window mapped", [](const Run& r) { return r.mapped_ms; });
  ratio_row("exec -> start page painted", [](const Run& r) { return r.painted_ms; });
  if (all_complete)
    ratio_row("exec -> start page complete", [](const Run& r) { return *r.complete_ms; });
  ratio_row(settled, [](const Run& r) { return r.rss_settled_kib; });

  std::printf("\nPSS of the program and its WebKit processes, last run:\n");
  for (std::size_t t = 0; t < targets.size(); ++t) {
    std::printf("  %s:", targets[t].label.c_str());
    for (const auto& [name, kib] : results[t].back().rss_by_process) {
      std::printf(" %s %.1f MiB;", name.c_str(), kib / 1024.0);
    }
    std::printf("\n");
  }
  std::printf(
      "\nNotes:\n"
      "- \"painted\": the first capture of the window (X Damage wakes each look) that is not one\n"
      "  flat colour; \"complete\": the first capture equal, pixel for pixel, to the picture the\n"
      "  warm-up run settled on%s. The same tests for both.\n",
      all_complete ? "" : " (not shown: no warm-up, or a run never matched it)");
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const auto& g = results[t].back().window;
    std::printf("- %s window: %dx%d at %d,%d.\n", targets[t].label.c_str(), g.width, g.height, g.x,
                g.y);
  }
  std::printf(
      "- MiniBrowser has no size option: its window is resized to the program's with xdotool as\n"
      "  soon as it is mapped (before the paint is awaited); it runs with --full-screen (no\n"
      "  toolbar without a window manager) and --allow-file-access-from-file-urls=true (module\n"
      "  scripts of a file:// page).\n"
      "- The page is a copy of %s with %d root-relative references rewritten to\n"
      "  relative ones, since \"/assets/...\" under file:// means the file-system root.\n",
      ui_dist.string().c_str(), *rewritten);
  return 0;
}
