// The start of the program beside its floor, under Xvfb: WebKitGTK's MiniBrowser showing a
// one-line page (what the web view itself needs to show anything), and MiniBrowser showing the
// program's own built page from files, each in a window of the program's size. For each: exec to
// the main window mapped, to the first picture that is not one flat colour, and to the settled
// picture (the last change before the window stays still), and the memory (PSS summed over the
// process and its WebKit processes) once settled. Each run gets a fresh home, D-Bus session and
// X server; no automation is involved, so what is timed is the program as a user starts it.
// Every target runs cold (its binaries and libraries dropped from the page cache just before)
// and then warm, the targets take turns, and each ratio is taken within one round.
//
// Run by hand through bench/run.sh; not a test.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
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
  e2e::EnvChanges env;  // beside the rig's own environment
};

struct Run {
  double mapped_ms = 0;
  double painted_ms = 0;               // the first picture that is not one flat colour
  double settled_ms = 0;               // the last change of the picture before it stays still
  std::vector<e2e::Rgb> flat_colours;  // the flat pictures before the first painted one
  long rss_settled_kib = 0;            // PSS sums
  std::map<std::string, long> rss_by_process;  // PSS once settled, by process
  e2e::Geometry window;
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

// A traced picture, named by its time since the start.
void write_traced(const e2e::Image& image, const fs::path& dir, double ms) {
  char name[32];
  std::snprintf(name, sizeof name, "%06.0f.png", ms);
  (void)e2e::write_png(image, dir / name);
}

bool wait_for_flat_at(e2e::XConnection& x, e2e::WindowId window, e2e::Size size,
                      std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  x.wait_for_damage(window, 0ms);
  while (Clock::now() < deadline) {
    auto image = x.capture(window);
    if (image && image->width == size.width && image->height == size.height &&
        e2e::is_one_flat_colour(*image))
      return true;
    x.wait_for_damage(window, 20ms);
  }
  return false;
}

// After the first painted picture: waits until the window has not changed for `quiet` and
// answers when it last changed. Woken by X Damage like the first-paint wait; a damage that leaves
// the picture as it was does not count as a change.
// With `trace`, every changed picture is also written there, named by its time since `start`.
std::expected<Clock::time_point, std::string> wait_until_settled(
    e2e::XConnection& x, e2e::WindowId window, e2e::Image last, std::chrono::milliseconds quiet,
    std::chrono::milliseconds timeout, Clock::time_point start,
    const std::optional<fs::path>& trace) {
  const auto deadline = Clock::now() + timeout;
  auto changed = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    if (now - changed >= quiet) return changed;
    if (now >= deadline) return std::unexpected("the window kept changing");
    x.wait_for_damage(
        window,
        std::chrono::duration_cast<std::chrono::milliseconds>(quiet - (now - changed)) + 1ms);
    auto image = x.capture(window);
    if (image && image->pixels != last.pixels) {
      changed = Clock::now();
      if (trace) write_traced(*image, *trace, ms_since(start));
      last = std::move(*image);
    }
  }
}

// Drops every page that no process maps of the target's program files (its binaries and the
// shared libraries they load) from the page cache: the next start reads them from the disk, as
// the first start after a boot does. Pages other running programs map stay.
int drop_from_page_cache(const std::vector<fs::path>& files) {
  int dropped = 0;
  for (const auto& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0) ++dropped;
    ::close(fd);
  }
  return dropped;
}

// The binaries and their shared libraries, as ldd resolves them.
std::vector<fs::path> program_files(const std::vector<fs::path>& binaries) {
  std::set<fs::path> files(binaries.begin(), binaries.end());
  for (const auto& binary : binaries) {
    const std::string command = "ldd '" + binary.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) continue;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      std::istringstream words(line);
      std::string word;
      while (words >> word) {
        if (word.starts_with("/")) files.insert(word);
      }
    }
    ::pclose(pipe);
  }
  return {files.begin(), files.end()};
}

std::expected<Run, std::string> run_once(const Target& target, std::chrono::milliseconds quiet,
                                         const std::optional<fs::path>& png,
                                         const std::optional<fs::path>& trace = std::nullopt) {
  auto rig = e2e::Rig::start("bench");
  if (!rig) return std::unexpected(rig.error());
  e2e::XConnection& x = (*rig)->x();

  const auto start = Clock::now();
  e2e::EnvChanges env = target.env;
  env["NUVO_AUTOMATION"] = std::nullopt;
  auto app = (*rig)->launch(target.binary, target.args, env);
  if (!app) return std::unexpected(app.error());
  auto window = x.wait_for_window_of_pid(app->pid(), 60s);
  if (!window) return std::unexpected(window.error());
  Run run;
  run.mapped_ms = ms_since(start);
  if (target.resize) {
    if (!resize_window(**rig, *window, *target.resize))
      return std::unexpected("the window could not be resized");
    // Until GTK has drawn the window at its new size, a capture shows the old picture in one
    // corner and black around it: not one flat colour, so it would pass for the page's first
    // picture. Wait for the window's own flat background at the new size first.
    if (!wait_for_flat_at(x, *window, *target.resize, 5s))
      return std::unexpected("the resized window never showed its background");
  }

  auto painted = e2e::wait_until_painted(x, *window, 60s);
  if (!painted) return std::unexpected(painted.error());
  run.painted_ms = ms_since(start);
  run.flat_colours = std::move(painted->flat_colours);
  if (trace) write_traced(painted->image, *trace, run.painted_ms);
  auto settled =
      wait_until_settled(x, *window, std::move(painted->image), quiet, 30s, start, trace);
  if (!settled) return std::unexpected(settled.error());
  run.settled_ms = std::chrono::duration<double, std::milli>(*settled - start).count();

  run.rss_by_process = memory_by_process(app->pid());
  run.rss_settled_kib = total(run.rss_by_process);
  run.window = x.geometry(*window).value_or(e2e::Geometry{});
  if (png) {
    if (auto image = x.capture(*window)) (void)e2e::write_png(*image, *png);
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
               "                             [--minibrowser PATH] [--quiet-ms N] [--png-dir DIR]\n"
               "                             [--trace DIR [--target N]] [--env NAME=VALUE]...\n"
               "                             [--fresh-caches]\n"
               "  --env: starts the program (not MiniBrowser) with the variable set\n"
               "  --trace: the --runs runs of target --target (0 the program, 1 the one-line page, "
               "2 the\n"
               "  page in MiniBrowser) after its warm-up, every changed picture written to\n"
               "  DIR/run-<i>/<ms since exec>.png\n";
}

enum class Cache { cold, warm };

struct Cell {
  std::size_t target;
  Cache cache;
};

std::string cell_name(const std::vector<Target>& targets, Cell c) {
  return targets[c.target].label + (c.cache == Cache::cold ? ", cold" : ", warm");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  fs::path binary = NUVO_BINARY;
  fs::path ui_dist = NUVO_UI_DIST;
  fs::path minibrowser = NUVO_MINIBROWSER;
  auto quiet = std::chrono::milliseconds(1500);
  std::optional<fs::path> png_dir;
  std::optional<fs::path> trace_dir;
  std::size_t trace_target = 0;
  e2e::EnvChanges program_env;
  bool fresh_caches = false;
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
    } else if (arg == "--quiet-ms") {
      quiet = std::chrono::milliseconds(std::atoi(value().c_str()));
    } else if (arg == "--png-dir") {
      png_dir = fs::path(value());
    } else if (arg == "--trace") {
      trace_dir = fs::path(value());
    } else if (arg == "--fresh-caches") {
      fresh_caches = true;
    } else if (arg == "--env") {
      const std::string pair = value();
      const auto eq = pair.find('=');
      if (eq == std::string::npos) {
        usage();
        return 2;
      }
      program_env[pair.substr(0, eq)] = pair.substr(eq + 1);
    } else if (arg == "--target") {
      trace_target = static_cast<std::size_t>(std::max(0, std::atoi(value().c_str())));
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
  const fs::path floor_page = workspace->root() / "floor.html";
  std::ofstream(floor_page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>Nuvo "
                               "Manager</title></head><body><p>Nuvo Manager</p></body></html>\n";

  // --full-screen: without a window manager it only drops MiniBrowser's toolbar, so its window
  // is the web view alone, as the program's is; its size is the program's, taken from the
  // program's first run. Module scripts from a file:// page count as cross-origin (origin "null")
  // unless file URLs may read each other.
  const std::vector<std::string> minibrowser_args = {"--full-screen",
                                                     "--allow-file-access-from-file-urls=true"};
  auto with_page = [&](const fs::path& file) {
    auto args = minibrowser_args;
    args.push_back("file://" + file.string());
    return args;
  };
  std::vector<Target> targets = {
      {"nuvo-manager", fs::absolute(binary), {}, std::nullopt, program_env},
      {"MiniBrowser, one line", minibrowser, with_page(floor_page), std::nullopt, {}},
      {"MiniBrowser, the page", minibrowser, with_page(page / "index.html"), std::nullopt, {}},
  };
  const std::size_t program = 0, floor = 1, built_page = 2;
  const fs::path webkit_dir = minibrowser.parent_path();
  std::vector<std::vector<fs::path>> files = {
      program_files({fs::absolute(binary), webkit_dir / "WebKitWebProcess",
                     webkit_dir / "WebKitNetworkProcess"}),
      program_files(
          {minibrowser, webkit_dir / "WebKitWebProcess", webkit_dir / "WebKitNetworkProcess"}),
  };
  files.push_back(files[1]);
  if (png_dir) fs::create_directories(*png_dir);

  // Each target keeps one cache folder (XDG_CACHE_HOME) over all its runs, as a user's start
  // finds what the one before left there (Mesa's compiled shaders, the web view's caches), while
  // home, X server and D-Bus are new for every run. With --fresh-caches every run gets an empty
  // one: the very first start of a new user.
  for (std::size_t t = 0; t < targets.size() && !fresh_caches; ++t) {
    const fs::path cache = workspace->root() / ("cache-" + std::to_string(t));
    fs::create_directories(cache);
    targets[t].env["XDG_CACHE_HOME"] = cache.string();
  }
  // One warm-up run of each target fills its caches (the program's first gives the window size);
  // then each round runs every target cold and right after warm.
  {
    auto warmup = run_once(targets[program], quiet, std::nullopt);
    if (!warmup) {
      std::cerr << "warm-up: " << warmup.error() << "\n";
      return 1;
    }
    for (std::size_t t = 1; t < targets.size(); ++t)
      targets[t].resize = e2e::Size{warmup->window.width, warmup->window.height};
    for (std::size_t t = 1; t < targets.size(); ++t) {
      if (trace_dir && t != trace_target) continue;
      if (auto run = run_once(targets[t], quiet, std::nullopt); !run) {
        std::cerr << "warm-up of " << targets[t].label << ": " << run.error() << "\n";
        return 1;
      }
    }
  }
  if (trace_dir) {
    if (trace_target >= targets.size()) {
      usage();
      return 2;
    }
    fs::create_directories(*trace_dir);
    for (int i = 1; i <= runs; ++i) {
      const fs::path into = *trace_dir / ("run-" + std::to_string(i));
      fs::create_directories(into);
      auto run = run_once(targets[trace_target], quiet, std::nullopt, into);
      if (!run) {
        std::cerr << run.error() << "\n";
        return 1;
      }
      std::printf("%s: mapped %.0f ms, first picture %.0f ms, settled %.0f ms -> %s\n",
                  targets[trace_target].label.c_str(), run->mapped_ms, run->painted_ms,
                  run->settled_ms, into.c_str());
    }
    return 0;
  }
  std::map<std::pair<std::size_t, Cache>, std::vector<Run>> results;
  int dropped = 0;
  for (int i = 1; i <= runs; ++i) {
    for (std::size_t t = 0; t < targets.size(); ++t) {
      for (Cache cache : {Cache::cold, Cache::warm}) {
        if (cache == Cache::cold) dropped = drop_from_page_cache(files[t]);
        std::optional<fs::path> png;
        if (png_dir && i == runs && cache == Cache::warm)
          png = *png_dir / ("target-" + std::to_string(t) + ".png");
        auto run = run_once(targets[t], quiet, png);
        if (!run) {
          std::cerr << cell_name(targets, {t, cache}) << ", run " << i << ": " << run.error()
                    << "\n";
          return 1;
        }
        std::fprintf(stderr,
                     "%-30s run %d: mapped %7.1f ms, first picture %7.1f ms, settled %7.1f ms, "
                     "%6.1f MiB\n",
                     cell_name(targets, {t, cache}).c_str(), i, run->mapped_ms, run->painted_ms,
                     run->settled_ms, run->rss_settled_kib / 1024.0);
        results[{t, cache}].push_back(std::move(*run));
      }
    }
  }

  std::printf(
      "\nStart under Xvfb 1920x1080x24, median (min-max) of %d rounds after one warm-up run of\n"
      "each target; each run: a fresh home, D-Bus session and X server, %s.\n\n",
      runs,
      fresh_caches ? "and an empty cache folder (a new user's first start)"
                   : "and the target's own cache folder, kept from run to run as a user's");
  auto cell_text = [](double med, double lo, double hi, const char* unit, double scale) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f %s (%.0f-%.0f)", med / scale, unit, lo / scale,
                  hi / scale);
    return std::string(text);
  };
  auto figure_rows = [&](Cache cache) {
    std::printf("%-26s", cache == Cache::cold ? "cold cache" : "warm cache");
    for (const auto& t : targets) std::printf("  %-28s", t.label.c_str());
    std::printf("\n");
    auto row = [&](const char* name, auto field, const char* unit, double scale) {
      std::printf("%-26s", name);
      for (std::size_t t = 0; t < targets.size(); ++t) {
        const auto& cell = results[{t, cache}];
        const auto [lo, hi] = range_of(cell, field);
        std::printf("  %-28s", cell_text(median_of(cell, field), lo, hi, unit, scale).c_str());
      }
      std::printf("\n");
    };
    row(
        "exec -> window mapped", [](const Run& r) { return r.mapped_ms; }, "ms", 1.0);
    row(
        "exec -> first picture", [](const Run& r) { return r.painted_ms; }, "ms", 1.0);
    row(
        "exec -> settled picture", [](const Run& r) { return r.settled_ms; }, "ms", 1.0);
    row(
        "PSS sum once settled", [](const Run& r) { return r.rss_settled_kib; }, "MiB", 1024.0);
    std::printf("\n");
  };
  figure_rows(Cache::warm);
  figure_rows(Cache::cold);

  // Each ratio within one round: the program's run and its floor's of the same cache state.
  auto ratio_row = [&](const std::string& name, std::size_t of, std::size_t to, Cache cache,
                       auto field, std::optional<double> bound) {
    const auto& a = results[{of, cache}];
    const auto& b = results[{to, cache}];
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
      ratios.push_back(field(a[i]) / field(b[i]));
    std::sort(ratios.begin(), ratios.end());
    const double med = median_of(ratios, [](double r) { return r; });
    std::printf("%-58s %.2f (%.2f-%.2f)", name.c_str(), med, ratios.front(), ratios.back());
    if (bound) std::printf("   bound <= %.2f: %s", *bound, med <= *bound ? "holds" : "MISSED");
    std::printf("\n");
  };
  auto first = [](const Run& r) { return r.painted_ms; };
  auto settled = [](const Run& r) { return r.settled_ms; };
  auto memory = [](const Run& r) { return static_cast<double>(r.rss_settled_kib); };
  std::printf("ratios, median (min-max) of the rounds:\n");
  for (Cache cache : {Cache::warm, Cache::cold}) {
    const std::string c = cache == Cache::warm ? ", warm" : ", cold";
    const bool bounded = cache == Cache::warm;
    ratio_row("first picture: program / one-line page" + c, program, floor, cache, first,
              bounded ? std::optional(1.15) : std::nullopt);
    ratio_row("settled picture: program / one-line page" + c, program, floor, cache, settled,
              bounded ? std::optional(1.5) : std::nullopt);
    ratio_row("first picture: the page in MiniBrowser / one-line page" + c, built_page, floor,
              cache, first, std::nullopt);
    ratio_row("settled picture: the page in MiniBrowser / one-line page" + c, built_page, floor,
              cache, settled, std::nullopt);
    ratio_row("settled picture: program / the page in MiniBrowser" + c, program, built_page, cache,
              settled, std::nullopt);
  }
  ratio_row("PSS once settled: program / the page in MiniBrowser, warm", program, built_page,
            Cache::warm, memory, std::nullopt);

  std::printf("\nPSS of each target and its WebKit processes, last warm run:\n");
  for (std::size_t t = 0; t < targets.size(); ++t) {
    std::printf("  %s:", targets[t].label.c_str());
    for (const auto& [name, kib] : results[{t, Cache::warm}].back().rss_by_process)
      std::printf(" %s %.1f MiB;", name.c_str(), kib / 1024.0);
    std::printf("\n");
  }
  std::printf("\nFlat pictures before the program's first picture, last warm run:");
  for (const auto& c : results[{program, Cache::warm}].back().flat_colours)
    std::printf(" #%02x%02x%02x", c.r, c.g, c.b);
  std::printf(
      "\n\nNotes:\n"
      "- \"first picture\": the first capture of the window (X Damage wakes each look) that is\n"
      "  not one flat colour; \"settled\": the last capture that differed from the one before,\n"
      "  once the window has then stayed the same for %lld ms. The same tests for all targets.\n"
      "- \"cold\": just before the run, the target's binaries and the shared libraries they load\n"
      "  (%d files for the last cold run) are dropped from the page cache (posix_fadvise\n"
      "  DONTNEED); pages that other running programs map stay. \"warm\": the run right after.\n"
      "- MiniBrowser has no size option: its window is resized to the program's with xdotool as\n"
      "  soon as it is mapped (before the paint is awaited); it runs with --full-screen (no\n"
      "  toolbar without a window manager) and --allow-file-access-from-file-urls=true (module\n"
      "  scripts of a file:// page). Outside the program its page has no native side: it signs\n"
      "  out at once, and the plugin lists show notices of their failed calls.\n"
      "- The page is a copy of %s with %d root-relative references rewritten to\n"
      "  relative ones, since \"/assets/...\" under file:// means the file-system root.\n",
      static_cast<long long>(quiet.count()), dropped, ui_dist.string().c_str(), *rewritten);
  return 0;
}
