// The real program with its page listening, under Xvfb, against the stand-in of the maker's
// servers over HTTPS on loopback, each figure beside what it is measured against in the same run:
//
//   engine install   engine_install called from the page, which listens to the progress events
//                    (and shows the last one, as the progress panel does), against curl
//                    downloading the same archive to a file plus bsdtar extracting the same entry;
//                    its download phase (from the page hearing "Downloading archive..." to it
//                    hearing "Extracting archive...") against curl alone
//   frames           the page's animation-frame interval during the install against the same page
//                    idle just before it
//   peak memory      PSS summed over the program and its web and network processes, sampled
//                    during the install
//   calls            get_access_token (the token sealed through the real keyring) and
//                    has_access_token from the page, and a fetch of one of the page's own assets
//   memory growth    many installs of a smaller archive in the same running program: the PSS sum
//                    after each, the second against the last
//
// Runs are interleaved (program, curl, bsdtar, ... then again), and every ratio is taken within
// one run before the median and the range over the runs are printed. The machine is shared with
// whatever else runs: read the range beside the median.
//
// Run by hand through bench/run.sh (or bench/program.sh); not a test.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_port.hpp"
#include "archives/zip_builder.hpp"
#include "e2e/image.hpp"
#include "e2e/rig.hpp"
#include "engine_content.hpp"
#include "memory.hpp"
#include "plugin_content.hpp"
#include "standin/demo.hpp"
#include "standin/hub.hpp"
#include "standin/plugins.hpp"
#include "standin/standin.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;
namespace e2e = nuvo::e2e;
namespace archives = nuvo::test_archives;
using nuvo::bench::describe;
using nuvo::bench::pss_by_process;
using nuvo::bench::sum_of;

constexpr const char* kEntry = "nuvo-engine/Engine.exe";
constexpr const char* kPluginId = "bench-plugin";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// Archives

std::string random_bytes(std::size_t size, std::mt19937_64& random) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = random();
    for (std::size_t i = 0; i < 8 && at + i < size; ++i)
      bytes[at + i] = static_cast<char>(word >> (8 * i));
  }
  return bytes;
}

struct Mix {
  int small_files = 0;
  std::size_t small_bytes = 0;  // average
  int large_files = 0;
  std::size_t large_bytes = 0;
  std::size_t engine_bytes = 0;
};

// A release as the hub ships it: many small files (deflated), a few large ones (stored: media and
// packed data that do not compress), and the engine itself (deflated), last.
std::shared_ptr<const std::string> build_archive(const Mix& mix, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<archives::ZipEntryDef> entries;
  entries.reserve(static_cast<std::size_t>(mix.small_files + mix.large_files + 1));
  for (int i = 0; i < mix.small_files; ++i) {
    const std::size_t size = mix.small_bytes / 2 + random() % (mix.small_bytes + 1);
    entries.push_back(archives::zip_entry(
        "nuvo-engine/lib/part-" + std::to_string(i / 100) + "/file-" + std::to_string(i) + ".dat",
        nuvo::bench::engine_content(size, random()), archives::Method::deflate, 0100644));
  }
  for (int i = 0; i < mix.large_files; ++i) {
    entries.push_back(archives::zip_entry("nuvo-engine/data/pack-" + std::to_string(i) + ".bin",
                                          random_bytes(mix.large_bytes, random),
                                          archives::Method::stored, 0100644));
  }
  entries.push_back(archives::zip_entry(kEntry,
                                        nuvo::bench::engine_content(mix.engine_bytes, random()),
                                        archives::Method::deflate, 0100755));
  const auto bytes = archives::build_zip(entries);
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------------------------
// Processes and memory

// Samples the PSS sum of the program's processes until stopped; keeps the highest.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t program)
      : thread_([this, program](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const long now = sum_of(pss_by_process(program));
            long seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(25ms);
          }
        }) {}
  long stop() {
    thread_.request_stop();
    thread_.join();
    return peak_.load();
  }

 private:
  std::atomic<long> peak_{0};
  std::jthread thread_;
};

// Runs a tool to its end, its output discarded; answers its wall time, or none when it failed.
std::optional<double> timed_tool(e2e::Rig& rig, const std::vector<std::string>& argv) {
  e2e::SpawnOptions spec;
  spec.argv = argv;
  spec.env = rig.environment();
  spec.stderr_path = rig.home().logs() / "tool.err";
  const auto start = Clock::now();
  auto tool = e2e::Process::spawn(spec);
  if (!tool) return std::nullopt;
  auto code = tool->wait_for(300s);
  const double seconds = seconds_since(start);
  if (!code || *code != 0) {
    std::cerr << argv[0] << " failed: " << e2e::read_text(spec.stderr_path) << "\n";
    return std::nullopt;
  }
  return seconds;
}

// A real Secret Service on the rig's bus, unlocked, so that the program seals the token with it.
std::expected<e2e::Process, std::string> start_keyring(e2e::Rig& rig) {
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected("pipe failed");
  e2e::SpawnOptions spec;
  spec.argv = {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"};
  spec.env = rig.environment();
  spec.stdout_path = rig.home().logs() / "keyring.out";
  spec.stderr_path = rig.home().logs() / "keyring.err";
  spec.pass_fds = {{fds[0], 0}};
  auto keyring = e2e::Process::spawn(spec);
  ::close(fds[0]);
  if (!keyring) {
    ::close(fds[1]);
    return std::unexpected(keyring.error());
  }
  const bool written = ::write(fds[1], "bench-password", 14) == 14;
  ::close(fds[1]);
  if (!written) return std::unexpected("the keyring did not take its password");
  for (auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
    e2e::SpawnOptions ask;
    ask.argv = {"dbus-send",
                "--session",
                "--print-reply",
                "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner",
                "string:org.freedesktop.secrets"};
    ask.env = rig.environment();
    ask.stdout_path = rig.home().logs() / "ask.out";
    if (auto asked = e2e::Process::spawn(ask)) (void)asked->wait_for(10s);
    if (e2e::read_text(ask.stdout_path).find("boolean true") != std::string::npos)
      return std::move(*keyring);
    std::this_thread::sleep_for(50ms);
  }
  return std::unexpected("no Secret Service on the bus");
}

// ---------------------------------------------------------------------------------------------
// The page's side

// Listens as the progress panel does: every progress event updates one line of text. It keeps
// the count, the moments the download began and ended, and, while `log` is set, every event with
// its time, for the replay.
constexpr const char* kListen = R"JS(
  const done = arguments[arguments.length - 1];
  const ipc = window.__NUVO_IPC__;
  const b = window.__bench = {recording: false, frames: [], count: 0, handovers: 0, installed: 0,
                              downloadAt: null, extractAt: null, log: null, lastId: 0};
  // The bridge runs every listener of one hand-over in a single task, before any microtask: the
  // first event heard with no microtask pending starts a new hand-over.
  let inHandover = false;
  const heard = (e) => {
    if (!inHandover) {
      inHandover = true;
      b.handovers += 1;
      queueMicrotask(() => { inHandover = false; });
    }
    b.lastId = Math.max(b.lastId, e.id);
    if (b.log) b.log.push([performance.now() - b.logStart, e.event, e.payload]);
  };
  const line = document.createElement("div");
  line.id = "bench-line";
  line.style.cssText = "position:fixed;left:8px;bottom:8px;font:12px sans-serif;z-index:99999";
  document.body.appendChild(line);
  // The bench's --style, to see which part of the page a frame's cost comes from.
  const style = document.createElement("style");
  style.id = "bench-style";
  style.textContent = window.__benchStyle || "";
  document.head.appendChild(style);
  // How long the page's main thread goes without running a task during an install: a frame much
  // longer than the longest gap was not held up by the page's scripts but by its rendering.
  const probe = new MessageChannel();
  let last = 0;
  probe.port1.onmessage = () => {
    const now = performance.now();
    if (now - last > b.gap) { b.gap = now - last; b.gapAt = Math.round(last - b.probeStart); }
    last = now;
    if (b.probing) setTimeout(() => probe.port2.postMessage(0), 1);
  };
  b.startProbe = () => {
    b.probing = true; b.gap = 0; b.gapAt = 0; last = b.probeStart = performance.now();
    probe.port2.postMessage(0);
  };
  // With `repaint`, the line changes every frame: what any repaint of this page costs here.
  const tick = (t) => {
    if (b.recording) {
      b.frames.push(t);
      if (b.repaint) line.textContent = "frame at " + Math.round(t) + " ms";
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  Promise.all([
    ipc.listen("manager:progress", (e) => {
      heard(e);
      const p = e.payload;
      b.count += 1;
      if (p.message === "Downloading archive...") b.downloadAt = performance.now();
      if (p.message === "Extracting archive...") b.extractAt = performance.now();
      line.textContent = p.message + " (" + p.progress + " %)";
    }),
    ipc.listen("engine:installed", (e) => { heard(e); b.installed += 1; }),
  ]).then(() => done(true), (e) => done(String(e)));
)JS";

// The frame intervals recorded so far: count, 99th percentile and maximum, in ms.
constexpr const char* kFrameStats = R"JS(
  const frames = (b) => {
    const d = [];
    for (let i = 1; i < b.frames.length; i++) d.push(b.frames[i] - b.frames[i - 1]);
    d.sort((x, y) => x - y);
    const at = (q) => d.length ? d[Math.min(d.length - 1, Math.ceil(q * d.length) - 1)] : null;
    // Where the slowest frames fell: [end of the frame since the recording began, its length].
    const slow = [];
    for (let i = 1; i < b.frames.length; i++)
      slow.push([Math.round(b.frames[i] - b.frames[0]), Math.round(b.frames[i] - b.frames[i - 1])]);
    slow.sort((x, y) => y[1] - x[1]);
    const first = b.frames.length > 1 ? Math.round((b.frames[1] - b.frames[0]) * 10) / 10 : null;
    return {n: d.length, p50: at(0.5), p99: at(0.99), max: d.length ? d[d.length - 1] : null,
            slow: slow.slice(0, 4), first, all: d.map((x) => Math.round(x * 10) / 10)};
  };
)JS";

std::string idle_script(int ms, bool repaint) {
  return std::string(kFrameStats) + R"JS(
  const done = arguments[arguments.length - 1];
  const b = window.__bench;
  b.frames = [];
  b.recording = true;
  b.repaint = )JS" + std::string(repaint ? "true" : "false") + R"JS(;
  setTimeout(() => { b.recording = false; b.repaint = false; done(frames(b)); }, )JS" +
         std::to_string(ms) + ");";
}

std::string install_script(const std::string& id, bool with_frames) {
  return std::string(kFrameStats) + R"JS(
  const done = arguments[arguments.length - 1];
  const b = window.__bench;
  b.frames = []; b.count = 0; b.handovers = 0; b.downloadAt = null; b.extractAt = null;
  const installed = b.installed;
  b.recording = )JS" +
         std::string(with_frames ? "true" : "false") + R"JS(;
  // How many events came in each 50 ms of the install: a stall shows as zeros, then a heap.
  const eventsPerFifty = (log) => {
    const counts = [];
    for (const [at] of log) {
      const slot = Math.floor(at / 50);
      while (counts.length <= slot) counts.push(0);
      counts[slot] += 1;
    }
    return counts;
  };
  const start = performance.now();
  b.log = [];
  b.logStart = start;
  b.startProbe();
  // The program's main thread answers the page's calls: the slowest of a call every 10 ms during
  // the install says how long that thread went without answering (and the page without events).
  b.pinging = true;
  b.ping = [0, 0];
  const ping = () => {
    const sent = performance.now();
    window.__NUVO_IPC__.invoke("has_access_token").then(() => {
      const took = performance.now() - sent;
      if (took > b.ping[1]) b.ping = [Math.round(sent - start), Math.round(took)];
      if (b.pinging) setTimeout(ping, 10);
    });
  };
  ping();
  window.__NUVO_IPC__.invoke("engine_install", {id: ")JS" +
         id + R"JS("}).then((answer) => {
    const end = performance.now();
    b.recording = false;
    b.probing = false;
    b.replay = b.log;
    b.log = null;
    b.pinging = false;
    done({answer, ms: end - start, downloadMs: b.extractAt - b.downloadAt, events: b.count,
          handovers: b.handovers,
          downloadAt: b.downloadAt - start, extractAt: b.extractAt - start,
          installed: b.installed - installed, frames: frames(b), gap: b.gap, gapAt: b.gapAt, ping: b.ping,
          perFifty: eventsPerFifty(b.replay)});
  }, (e) => { b.recording = false; done({rejected: String(e)}); });
)JS";
}

// One install_plugin from the page, its frames recorded: its time, events and hand-overs.
std::string plugin_install_script() {
  return std::string(kFrameStats) + R"JS(
  const done = arguments[arguments.length - 1];
  const b = window.__bench;
  b.frames = []; b.count = 0; b.handovers = 0;
  b.recording = true;
  const start = performance.now();
  window.__NUVO_IPC__.invoke("install_plugin", {id: ")JS" +
         std::string(kPluginId) + R"JS("}).then(() => {
    b.recording = false;
    done({ms: performance.now() - start, events: b.count, handovers: b.handovers,
          frames: frames(b)});
  }, (e) => { b.recording = false; done({rejected: String(e)}); });
)JS";
}

// The last install's events again, each at the moment it came, through the bridge's own delivery
// to every listener the page has (handler ids run from 1 to the bench's own, registered last), with
// nothing installing: what showing the progress costs the page, without the install's work.
constexpr const char* kReplay = R"JS(
  const done = arguments[arguments.length - 1];
  const b = window.__bench;
  const log = b.replay;
  const ids = [];
  for (let id = 1; id <= b.lastId; id++) ids.push(id);
  b.frames = [];
  b.recording = true;
  b.startProbe();
  const start = performance.now();
  let next = 0;
  const step = () => {
    const now = performance.now() - start;
    const items = [];
    for (; next < log.length && log[next][0] <= now; next++)
      for (const id of ids) items.push([log[next][1], id, log[next][2]]);
    if (items.length) window.__NUVO_IPC__.deliver(JSON.stringify(items));
    if (next < log.length) { setTimeout(step, 1); return; }
    b.recording = false;
    b.probing = false;
    done({events: log.length, frames: frames(b), gap: b.gap});
  };
  setTimeout(step, 0);
)JS";

// Blocks of twenty calls in a row, the three kinds taking turns; the time per call of each block
// (the page's clock is coarse, so one call alone is not timed).
constexpr const char* kCalls = R"JS(
  const done = arguments[arguments.length - 1];
  const ipc = window.__NUVO_IPC__;
  const asset = location.origin + "/index.html";
  const kinds = {
    get_access_token: () => ipc.invoke("get_access_token"),
    has_access_token: () => ipc.invoke("has_access_token"),
    fetch_asset: () => fetch(asset, {cache: "no-store"}).then((r) => r.text()),
  };
  const blocks = {get_access_token: [], has_access_token: [], fetch_asset: []};
  (async () => {
    let token = null;
    for (let round = 0; round < 45; round++) {
      for (const [name, call] of Object.entries(kinds)) {
        const start = performance.now();
        for (let i = 0; i < 20; i++) {
          const value = await call();
          if (name === "get_access_token") token = value;
        }
        if (round >= 5) blocks[name].push((performance.now() - start) / 20);
      }
    }
    const p50 = (xs) => { xs.sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; };
    done({token, get_access_token: p50(blocks.get_access_token),
          has_access_token: p50(blocks.has_access_token), fetch_asset: p50(blocks.fetch_asset)});
  })().catch((e) => done({rejected: String(e)}));
)JS";

// ---------------------------------------------------------------------------------------------
// Figures

struct Series {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double median() const {
    auto v = values;
    std::sort(v.begin(), v.end());
    if (v.empty()) return NAN;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  double min() const {
    return values.empty() ? NAN : *std::min_element(values.begin(), values.end());
  }
  double max() const {
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
  }
};

std::string cell(const Series& s, const char* format) {
  char text[128], lo[32], hi[32], med[32];
  std::snprintf(med, sizeof med, format, s.median());
  std::snprintf(lo, sizeof lo, format, s.min());
  std::snprintf(hi, sizeof hi, format, s.max());
  std::snprintf(text, sizeof text, "%s (%s-%s)", med, lo, hi);
  return text;
}

void row(const std::string& figure, const std::string& ours, const std::string& anchor,
         const std::string& ratio, const std::string& bound) {
  std::printf("| %s | %s | %s | %s | %s |\n", figure.c_str(), ours.c_str(), anchor.c_str(),
              ratio.c_str(), bound.c_str());
}

struct Options {
  int runs = 5;
  int growth_installs = 50;
  double growth_mb = 52;
  std::string curl = "curl";
  std::string bsdtar = "bsdtar";
  fs::path binary = NUVO_BINARY;
  // Extra variables for the program's environment (NAME=VALUE), to compare settings.
  std::vector<std::pair<std::string, std::string>> env;
  // A style sheet added to the page, to find out which part of it a frame's cost comes from.
  std::string style;
  // With N > 0, only the frames: N rounds of the idle page, an install and a replay of its
  // events, each kind's frame intervals pooled over the rounds (a broader sample than a run's
  // p99, which over the forty-odd frames of one install is their slowest).
  int frame_rounds = 0;
  // With --round-style, the rounds take turns: the page as --style leaves it, then with each of
  // these style sheets added, so that the settings compared share one program and one sitting.
  std::vector<std::string> round_styles;
  // Where to save a picture of the window right after the last timed install (with
  // --env WEBKIT_SHOW_COMPOSITING_DEBUG_VISUALS=1 it shows the layers and their repaint counts).
  fs::path shot;
};

void usage() {
  std::cerr << "usage: nuvo_bench_program [--runs N] [--growth-installs N] [--growth-mb MB]\n"
               "                          [--curl PROGRAM] [--bsdtar PROGRAM] [--binary PATH]\n"
               "                          [--env NAME=VALUE]... [--style CSS] [--shot PNG]\n"
               "                          [--frame-rounds N [--round-style CSS]...]\n";
}

std::expected<json, std::string> page(e2e::WebDriverSession& session, const std::string& script) {
  auto result = session.execute_async(script);
  if (!result) return std::unexpected(result.error());
  if (result->is_object() && result->contains("rejected"))
    return std::unexpected((*result)["rejected"].get<std::string>());
  return *result;
}

// The pooled frame intervals of many rounds of the idle page, a replay of the last install's
// events and an install: their quantiles, and how many frames were longer than 25 ms (half again
// a 60 Hz frame) and than 34 ms (two frames). With round styles, each round takes the next
// variant of the page in turn and each variant is pooled apart.
int frame_rounds(int rounds, const std::string& base_style, const std::vector<std::string>& styles,
                 e2e::WebDriverSession& session, const std::function<void()>& panel_hidden) {
  std::vector<std::string> variants{""};
  variants.insert(variants.end(), styles.begin(), styles.end());
  // Per variant, per kind (idle, install, replay): every frame interval of every round.
  std::vector<std::map<std::string, std::vector<double>>> pooled(variants.size());
  // Each kind also pooled without its first frame: the one that spans the start, where the page
  // takes in the first event and the panel appears, against the frames that follow.
  const auto add = [&](std::size_t v, const std::string& kind, const json& frames) {
    auto& all = pooled[v][kind];
    for (const auto& d : frames["all"]) all.push_back(d.get<double>());
    if (kind == "idle") return;
    auto& rest = pooled[v][kind + ", first left out"];
    const std::size_t from = rest.size();
    for (const auto& d : frames["all"]) rest.push_back(d.get<double>());
    if (frames["first"].is_number()) {
      const auto first = std::find(rest.begin() + static_cast<std::ptrdiff_t>(from), rest.end(),
                                   frames["first"].get<double>());
      if (first != rest.end()) rest.erase(first);
    }
  };
  for (int i = 0; i < rounds * static_cast<int>(variants.size()); ++i) {
    const std::size_t v = static_cast<std::size_t>(i) % variants.size();
    // A variant not in place would be pooled as another: stop rather than mislabel it.
    auto styled = session.execute("const s = document.getElementById('bench-style'); if (!s) "
                                  "return false; s.textContent = " +
                                  json(base_style + "\n" + variants[v]).dump() + "; return true;");
    if (!styled || *styled != true) {
      std::cerr << "round " << i + 1 << ": the page did not take its style sheet\n";
      return 1;
    }
    panel_hidden();
    auto idle = page(session, idle_script(1500, false));
    auto ours = page(session, install_script("latest", true));
    panel_hidden();
    auto replay = page(session, std::string(kFrameStats) + kReplay);
    if (!idle || !ours || !ours->contains("answer") || !replay) {
      std::cerr << "round " << i + 1 << " failed\n";
      return 1;
    }
    add(v, "idle", *idle);
    add(v, "install", (*ours)["frames"]);
    add(v, "replay", (*replay)["frames"]);
    std::fprintf(stderr,
                 "round %d (variant %zu): idle p99 %.0f, install p99 %.0f %s first %s, replay p99 "
                 "%.0f %s first %s; the install's longest page task %.0f ms at %d, slowest call %s\n",
                 i + 1, v, (*idle)["p99"].get<double>(), (*ours)["frames"]["p99"].get<double>(),
                 (*ours)["frames"]["slow"].dump().c_str(), (*ours)["frames"]["first"].dump().c_str(),
                 (*replay)["frames"]["p99"].get<double>(), (*replay)["frames"]["slow"].dump().c_str(),
                 (*replay)["frames"]["first"].dump().c_str(),
                 (*ours)["gap"].get<double>(), (*ours)["gapAt"].get<int>(),
                 (*ours)["ping"].dump().c_str());
  }
  const auto at = [](const std::vector<double>& d, double q) {
    return d[std::min(d.size() - 1, static_cast<std::size_t>(std::ceil(q * d.size())) - 1)];
  };
  for (std::size_t v = 0; v < variants.size(); ++v) {
    std::printf("\n%s\n", v == 0 ? "the page as it is" : ("with: " + variants[v]).c_str());
    for (auto& [kind, d] : pooled[v]) {
      if (d.empty()) continue;
      std::sort(d.begin(), d.end());
      const auto over = [&](double ms) {
        return 100.0 * static_cast<double>(std::count_if(d.begin(), d.end(),
                                                         [&](double x) { return x > ms; })) /
               static_cast<double>(d.size());
      };
      std::printf("  %-28s %5zu frames  p50 %5.1f  p90 %5.1f  p99 %5.1f  max %5.1f ms;"
                  "  over 25 ms %4.1f %%, over 34 ms %4.1f %%\n",
                  kind.c_str(), d.size(), at(d, 0.5), at(d, 0.9), at(d, 0.99), d.back(), over(25),
                  over(34));
    }
  }
  return 0;
}

int run(const Options& options) {
  const auto port = nuvo::e2e::loopback_api_port();
  if (!port) {
    std::cerr << "the API address of this build is not on loopback\n";
    return 1;
  }

  std::printf("building the archives...\n");
  std::fflush(stdout);
  auto built_at = Clock::now();
  // A release's mix: 10,000 small files, 4 x 20 MB and a 64 MiB Engine.exe, about 206 MB.
  const auto archive = build_archive({10000, 7000, 4, 20'000'000, 64u << 20}, 20240611);
  // The same mix at a quarter of the size, for the memory over many installs.
  const double scale = options.growth_mb / (archive->size() / 1e6);
  const auto small = build_archive(
      {static_cast<int>(10000 * scale), 7000, 4, static_cast<std::size_t>(20'000'000 * scale),
       static_cast<std::size_t>((64u << 20) * scale)},
      20240612);
  const auto plugin =
      std::make_shared<const std::string>(nuvo::bench::plugin_archive(10000, 20240613));
  std::printf("archive %.1f MB and %.1f MB, plugin %.1f MB, built in %.1f s\n",
              archive->size() / 1e6, small->size() / 1e6, plugin->size() / 1e6,
              seconds_since(built_at));

  nuvo::standin::Options on_port;
  on_port.ports = {*port};
  auto server = nuvo::standin::StandIn::start(on_port);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  // What the page asks for when it starts (the user, news, plugins), then the bench's releases.
  nuvo::standin::serve_demo_content(**server);
  const std::string url =
      nuvo::standin::serve_engine_release(**server, {"latest", archive, "engine-bench", "1.0.0"});
  nuvo::standin::serve_engine_release(**server, {"small", small, "engine-small", "1.0.1"});
  // A plugin of 10,000 entries, beside the demo's catalogue: its own details, release and connect.
  nuvo::standin::serve_plugin_details(**server,
                                      nuvo::standin::local_plugin(kPluginId, 1, "bench/files"));
  nuvo::standin::serve_plugin_connect(**server, kPluginId, "1");
  nuvo::standin::serve_plugin_release(**server, {kPluginId, "1", plugin});

  e2e::RigOptions rig_options;
  rig_options.with_driver = true;
  rig_options.screen = {1200, 800, 24};
  // The web view trusts the stand-in too, so the page shows the news pictures as a user's does.
  rig_options.driver_env = {{"SSL_CERT_FILE", (*server)->ca_file().string()},
                            {"NUVO_WEBVIEW_TRUST_CERT", (*server)->certificate_file().string()}};
  for (const auto& [name, value] : options.env) rig_options.driver_env[name] = value;
  auto rig = e2e::Rig::start("bench-program", rig_options);
  if (!rig) {
    std::cerr << rig.error() << "\n";
    return 1;
  }
  auto keyring = start_keyring(**rig);
  if (!keyring) {
    std::cerr << keyring.error() << "\n";
    return 1;
  }
  auto session = (*rig)->new_session({fs::absolute(options.binary), {}});
  if (!session) {
    std::cerr << session.error() << "\n";
    return 1;
  }
  if (auto frame = session->wait_for_element("#root [data-testid='frame']", 30s); !frame) {
    std::cerr << "the page frame never appeared: " << frame.error() << "\n";
    return 1;
  }
  // After the wait above, which sets a script timeout of its own.
  (void)session->set_timeouts(600000, std::nullopt, std::nullopt);
  auto window = (*rig)->x().wait_for_window_titled("Nuvo Manager", 10s);
  const auto program = window ? (*rig)->x().window_pid(*window) : std::nullopt;
  if (!program) {
    std::cerr << "no program window\n";
    return 1;
  }

  // Signed in the way a user is: the sign-in link, handed over by a second launch, and the token
  // sealed through the keyring.
  const fs::path token_file = (*rig)->home().data_home() / "Vantoro" / "Nuvo" / ".access";
  // The page starts afresh once the sign-in is taken: the marker tells the old document from
  // the new one.
  (void)session->execute("window.__benchBeforeSignIn = true; return true;");
  if (auto second = (*rig)->launch(options.binary, {"nuvo://auth?token=tok-bench"}, {}, "second");
      !second || second->wait_for(30s).value_or(1) != 0) {
    std::cerr << "the sign-in link was not taken\n";
    return 1;
  }
  if (!fs::exists(token_file) ||
      e2e::read_text(token_file).find("tok-bench") != std::string::npos) {
    std::cerr << "the token was kept in the clear\n";
    return 1;
  }
  const auto reloaded = [&] {
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
      auto fresh = session->execute(
          "return window.__benchBeforeSignIn === undefined && "
          "document.querySelector(\"#root [data-testid='frame']\") !== null;");
      if (fresh && *fresh == true) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  if (!reloaded()) {
    std::cerr << "the page did not start afresh after the sign-in\n";
    return 1;
  }
  (void)session->execute("window.__benchStyle = " + json(options.style).dump() + "; return true;");
  if (auto listening = page(*session, kListen); !listening || *listening != true) {
    std::cerr << "the page did not listen: " << (listening ? listening->dump() : listening.error())
              << "\n";
    return 1;
  }

  // Warm-up, not counted: the first install of a program and the first download of the server.
  const fs::path scratch = (*rig)->home().root() / "scratch";
  fs::create_directories(scratch);
  const fs::path downloaded = scratch / "engine.zip";
  const auto curl_to = [&](const fs::path& file) {
    return std::vector<std::string>{options.curl, "-sS", "--cacert",
                                    (*server)->ca_file().string(), "-o", file.string(), url};
  };
  const auto curl = curl_to(downloaded);
  // The replay beside the tools downloads to a file and unpacks into a folder of its own.
  const fs::path loaded_file = scratch / "beside.zip";
  const fs::path loaded_tar = scratch / "beside-tar";
  const auto load_curl = curl_to(loaded_file);
  auto warm = page(*session, install_script("latest", false));
  if (!warm || !warm->contains("answer")) {
    std::cerr << "engine_install failed: " << (warm ? warm->dump() : warm.error()) << "\n";
    return 1;
  }
  if (!timed_tool(**rig, curl)) return 1;
  if (auto first = page(*session, plugin_install_script()); !first || !first->contains("ms")) {
    std::cerr << "install_plugin: " << (first ? first->dump() : first.error()) << "\n";
    return 1;
  }

  Series plugin_s, plugin_events, plugin_handovers, plugin_p99, plugin_ratio;
  Series install_s, download_s, curl_s, bsdtar_s, install_ratio, download_ratio;
  Series idle_p99, install_p99, install_max, frame_ratio, peak_mib, events, handovers;
  Series repaint_p99, repaint_ratio, task_gap, replay_p99, replay_ratio, replay_gap, slowest_call;
  Series loaded_p99, loaded_ratio, loaded_gap;
  // Idle means the previous install's progress panel has hidden itself (five seconds after the
  // install ended), or its going would land in the sample; and a replay starts as an install
  // does, with the panel still to appear.
  const auto panel_hidden = [&] {
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      auto gone = session->execute(
          "return document.querySelector(\"[data-testid='progress-panel']\") === null;");
      if (gone && *gone == true) return;
      std::this_thread::sleep_for(100ms);
    }
  };
  if (options.frame_rounds > 0)
    return frame_rounds(options.frame_rounds, options.style, options.round_styles, *session,
                        panel_hidden);
  Series get_ms, has_ms, fetch_ms, get_ratio, has_ratio;
  for (int i = 0; i < options.runs; ++i) {
    panel_hidden();
    auto idle = page(*session, idle_script(1500, false));
    auto repainting = page(*session, idle_script(1500, true));
    if (!idle || !repainting) {
      std::cerr << "idle frames: " << (idle ? repainting.error() : idle.error()) << "\n";
      return 1;
    }

    PeakSampler sampler(*program);
    auto ours = page(*session, install_script("latest", true));
    const long peak_kib = sampler.stop();
    if (!ours || !ours->contains("answer") || (*ours)["installed"] != 1) {
      std::cerr << "engine_install: " << (ours ? ours->dump() : ours.error()) << "\n";
      return 1;
    }
    if (i + 1 == options.runs && !options.shot.empty()) {
      auto picture = (*rig)->x().capture(*window);
      if (!picture || !e2e::write_png(*picture, options.shot))
        std::cerr << "no picture of the window: " << (picture ? "" : picture.error()) << "\n";
    }
    fs::remove(downloaded);
    const auto fetched = timed_tool(**rig, curl);
    fs::remove_all(scratch / "tar");
    fs::create_directories(scratch / "tar");
    const auto extracted = timed_tool(**rig, {options.bsdtar, "-xf", downloaded.string(), "-C",
                                              (scratch / "tar").string(), kEntry});
    if (!fetched || !extracted) return 1;

    auto calls = page(*session, kCalls);
    if (!calls || (*calls)["token"] != "tok-bench") {
      std::cerr << "calls: " << (calls ? calls->dump() : calls.error()) << "\n";
      return 1;
    }
    panel_hidden();
    auto replay = page(*session, std::string(kFrameStats) + kReplay);
    if (!replay || (*replay)["events"] != (*ours)["events"].get<int>() + 1) {
      std::cerr << "replay: " << (replay ? replay->dump() : replay.error()) << "\n";
      return 1;
    }
    // The replay again while curl and bsdtar do the install's work beside it (the download over
    // TLS from the same stand-in, then the entry unpacked): what showing the progress costs the
    // page under the load of the work itself, done by the tools.
    panel_hidden();
    fs::remove(loaded_file);
    fs::remove_all(loaded_tar);
    fs::create_directories(loaded_tar);
    std::jthread beside([&] {
      if (timed_tool(**rig, load_curl))
        (void)timed_tool(**rig, {options.bsdtar, "-xf", loaded_file.string(), "-C",
                                 loaded_tar.string(), kEntry});
    });
    auto loaded = page(*session, std::string(kFrameStats) + kReplay);
    beside.join();
    if (!loaded || (*loaded)["events"] != (*ours)["events"].get<int>() + 1) {
      std::cerr << "replay beside the tools: " << (loaded ? loaded->dump() : loaded.error())
                << "\n";
      return 1;
    }

    panel_hidden();
    auto plugged = page(*session, plugin_install_script());
    if (!plugged || !plugged->contains("ms")) {
      std::cerr << "install_plugin: " << (plugged ? plugged->dump() : plugged.error()) << "\n";
      return 1;
    }

    const double s = (*ours)["ms"].get<double>() / 1e3;
    const double dl = (*ours)["downloadMs"].get<double>() / 1e3;
    install_s.add(s);
    download_s.add(dl);
    curl_s.add(*fetched);
    bsdtar_s.add(*extracted);
    install_ratio.add(s / (*fetched + *extracted));
    download_ratio.add(dl / *fetched);
    const double idle99 = (*idle)["p99"].get<double>();
    const double busy99 = (*ours)["frames"]["p99"].get<double>();
    idle_p99.add(idle99);
    install_p99.add(busy99);
    install_max.add((*ours)["frames"]["max"].get<double>());
    frame_ratio.add(busy99 / idle99);
    const double repaint99 = (*repainting)["p99"].get<double>();
    repaint_p99.add(repaint99);
    repaint_ratio.add(busy99 / repaint99);
    task_gap.add((*ours)["gap"].get<double>());
    const double replay99 = (*replay)["frames"]["p99"].get<double>();
    replay_p99.add(replay99);
    replay_ratio.add(busy99 / replay99);
    replay_gap.add((*replay)["gap"].get<double>());
    const double loaded99 = (*loaded)["frames"]["p99"].get<double>();
    loaded_p99.add(loaded99);
    loaded_ratio.add(busy99 / loaded99);
    loaded_gap.add((*loaded)["gap"].get<double>());
    slowest_call.add((*ours)["ping"][1].get<double>());
    plugin_s.add((*plugged)["ms"].get<double>() / 1e3);
    plugin_events.add((*plugged)["events"].get<double>());
    plugin_handovers.add((*plugged)["handovers"].get<double>());
    plugin_p99.add((*plugged)["frames"]["p99"].get<double>());
    plugin_ratio.add((*plugged)["frames"]["p99"].get<double>() / idle99);
    peak_mib.add(peak_kib / 1024.0);
    events.add((*ours)["events"].get<double>());
    handovers.add((*ours)["handovers"].get<double>());
    get_ms.add((*calls)["get_access_token"].get<double>());
    has_ms.add((*calls)["has_access_token"].get<double>());
    fetch_ms.add((*calls)["fetch_asset"].get<double>());
    get_ratio.add((*calls)["get_access_token"].get<double>() /
                  (*calls)["has_access_token"].get<double>());
    has_ratio.add((*calls)["has_access_token"].get<double>() /
                  (*calls)["fetch_asset"].get<double>());
    std::fprintf(stderr,
                 "run %d: install %.3f s (download %.3f s), curl %.3f s, bsdtar %.3f s, "
                 "%d events in %d hand-overs, frames p99 %.1f ms (idle %.1f ms), peak PSS %.0f MiB, "
                 "get/has/fetch %.3f/%.3f/%.3f ms\n",
                 i + 1, s, dl, *fetched, *extracted, (*ours)["events"].get<int>(),
                 (*ours)["handovers"].get<int>(), busy99, idle99,
                 peak_kib / 1024.0, get_ms.values.back(), has_ms.values.back(),
                 fetch_ms.values.back());
    // Where the install's slowest frames fell beside its two phases, to tell a stall at one
    // moment (a panel appearing, the answer) from a steady load.
    std::fprintf(stderr, "       events per 50 ms: %s\n", (*ours)["perFifty"].dump().c_str());
    std::fprintf(stderr,
                 "       plugin install %.3f s, %d events in %d hand-overs, frames p99 %.1f ms, "
                 "slowest [end ms, length ms] %s\n",
                 (*plugged)["ms"].get<double>() / 1e3, (*plugged)["events"].get<int>(),
                 (*plugged)["handovers"].get<int>(), (*plugged)["frames"]["p99"].get<double>(),
                 (*plugged)["frames"]["slow"].dump().c_str());
    std::fprintf(stderr,
                 "       download from %.0f ms, extract from %.0f ms, end %.0f ms; slowest frames "
                 "[end ms, length ms] %s; longest gap between page tasks %.0f ms from %d ms; repainting "
                 "idle p99 %.1f ms; replay p99 %.1f ms, slowest %s (beside the tools %.1f ms); slowest call [sent, took] %s\n",
                 (*ours)["downloadAt"].get<double>(), (*ours)["extractAt"].get<double>(),
                 (*ours)["ms"].get<double>(), (*ours)["frames"]["slow"].dump().c_str(),
                 (*ours)["gap"].get<double>(), (*ours)["gapAt"].get<int>(), repaint99, replay99,
                 (*replay)["frames"]["slow"].dump().c_str(), loaded99,
                 (*ours)["ping"].dump().c_str());
  }

  // Memory over many installs in the same program.
  std::vector<std::map<std::string, long>> after;
  for (int i = 0; i < options.growth_installs; ++i) {
    auto ours = page(*session, install_script("small", false));
    if (!ours || !ours->contains("answer")) {
      std::cerr << "engine_install (small): " << (ours ? ours->dump() : ours.error()) << "\n";
      return 1;
    }
    // What an idle moment leaves: the collector and the allocators get a chance to give back.
    std::this_thread::sleep_for(400ms);
    after.push_back(pss_by_process(*program));
  }

  std::printf(
      "\nThe program (RelWithDebInfo) with its page listening, under Xvfb 1200x800; stand-in of "
      "the servers over HTTPS on loopback. %d interleaved runs after one warm-up; each cell is "
      "the median (min-max) over the runs, and each ratio is taken within a run. The machine may "
      "be shared: the range says how much.\n\n",
      options.runs);
  std::printf("| figure | the program | anchor | ratio | bound |\n|---|---|---|---|---|\n");
  char label[160];
  std::snprintf(label, sizeof label,
                "engine install of a %.0f MB archive (10,000 small files, "
                "4 x 20 MB, 64 MiB Engine.exe)",
                archive->size() / 1e6);
  Series anchor;
  for (std::size_t i = 0; i < curl_s.values.size(); ++i)
    anchor.add(curl_s.values[i] + bsdtar_s.values[i]);
  row(label, cell(install_s, "%.3f") + " s",
      "curl + bsdtar " + cell(anchor, "%.3f") + " s (curl " + cell(curl_s, "%.3f") + ", bsdtar " +
          cell(bsdtar_s, "%.3f") + ")",
      cell(install_ratio, "%.2f"), "<= 1.15");
  row("its download phase", cell(download_s, "%.3f") + " s", "curl " + cell(curl_s, "%.3f") + " s",
      cell(download_ratio, "%.2f"), "<= 1.2");
  row("progress events per install", cell(events, "%.0f"), "-", "-", "a few hundred");
  row("hand-overs of events to the page per install", cell(handovers, "%.0f"), "-", "-", "-");
  row("page frame interval during the install, p99",
      cell(install_p99, "%.1f") + " ms (max " + cell(install_max, "%.0f") + ")",
      "idle p99 " + cell(idle_p99, "%.1f") + " ms", cell(frame_ratio, "%.2f"), "<= 1.25");
  row("the same, against the idle page repainting one line of text every frame",
      cell(install_p99, "%.1f") + " ms", "repainting p99 " + cell(repaint_p99, "%.1f") + " ms",
      cell(repaint_ratio, "%.2f"), "-");
  row("the same, against a replay of the install's events at their moments, nothing installing",
      cell(install_p99, "%.1f") + " ms", "replay p99 " + cell(replay_p99, "%.1f") + " ms",
      cell(replay_ratio, "%.2f"), "-");
  row("the same, against that replay while curl and bsdtar do the install's work beside it",
      cell(install_p99, "%.1f") + " ms", "replay p99 " + cell(loaded_p99, "%.1f") + " ms",
      cell(loaded_ratio, "%.2f"), "-");
  row("slowest answer to a page call (one every 10 ms) during the install",
      cell(slowest_call, "%.0f") + " ms", "-", "-", "-");
  row("longest gap between two tasks of the page during the install",
      cell(task_gap, "%.0f") + " ms",
      "replay " + cell(replay_gap, "%.0f") + " ms, beside the tools " + cell(loaded_gap, "%.0f") +
          " ms",
      "-", "-");
  std::snprintf(label, sizeof label, "plugin install of 10,000 small files (%.1f MB), from the page",
                plugin->size() / 1e6);
  row(label, cell(plugin_s, "%.3f") + " s", "-", "-", "-");
  row("its progress events, and their hand-overs to the page",
      cell(plugin_events, "%.0f") + " in " + cell(plugin_handovers, "%.0f"), "-", "-", "-");
  row("page frame interval during the plugin install, p99", cell(plugin_p99, "%.1f") + " ms",
      "idle p99 " + cell(idle_p99, "%.1f") + " ms", cell(plugin_ratio, "%.2f"), "<= 1.25");
  row("peak PSS during the install (UI + web + network)", cell(peak_mib, "%.0f") + " MiB",
      "archive " + std::to_string(static_cast<int>(archive->size() / 1048576.0)) + " MiB", "-",
      "-");
  row("get_access_token from the page (keyring-sealed token), per call p50",
      cell(get_ms, "%.3f") + " ms", "has_access_token " + cell(has_ms, "%.3f") + " ms",
      cell(get_ratio, "%.2f"), "<= 1.2");
  row("has_access_token from the page, per call p50", cell(has_ms, "%.3f") + " ms",
      "fetch of an app:// asset " + cell(fetch_ms, "%.3f") + " ms", cell(has_ratio, "%.2f"), "-");
  if (after.size() >= 2) {
    const double second = sum_of(after[1]) / 1024.0, last = sum_of(after.back()) / 1024.0;
    char ours[160], base[160], ratio[32];
    std::snprintf(ours, sizeof ours, "after install %zu: %.0f MiB", after.size(), last);
    std::snprintf(base, sizeof base, "after install 2: %.0f MiB", second);
    std::snprintf(ratio, sizeof ratio, "%.3f", last / second);
    std::snprintf(label, sizeof label,
                  "PSS sum over %zu installs of a %.0f MB archive in one program", after.size(),
                  small->size() / 1e6);
    row(label, ours, base, ratio, "<= 1.10");
    std::printf("\nPSS by process after install 2: %s\n", describe(after[1]).c_str());
    std::printf("PSS by process after install %zu: %s\n", after.size(),
                describe(after.back()).c_str());
    std::printf("PSS sum after each install (MiB):");
    for (const auto& sizes : after) std::printf(" %.0f", sum_of(sizes) / 1024.0);
    std::printf("\n");
  }
  std::printf(
      "\nNotes: install and download times are measured in the page (performance.now), from the "
      "call to its answer and between the two progress events; curl and bsdtar are timed from "
      "spawn to exit. Calls are timed in blocks of twenty in a row, the kinds taking turns. Peak "
      "PSS "
      "is sampled every 25 ms.\n");
  (*server)->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--runs") {
      options.runs = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--growth-installs") {
      options.growth_installs = std::max(0, std::atoi(value.c_str()));
    } else if (arg == "--growth-mb") {
      options.growth_mb = std::max(1.0, std::atof(value.c_str()));
    } else if (arg == "--curl") {
      options.curl = value;
    } else if (arg == "--bsdtar") {
      options.bsdtar = value;
    } else if (arg == "--binary") {
      options.binary = value;
    } else if (arg == "--env" && value.find('=') != std::string::npos) {
      options.env.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    } else if (arg == "--style") {
      options.style = value;
    } else if (arg == "--round-style") {
      options.round_styles.push_back(value);
    } else if (arg == "--frame-rounds") {
      options.frame_rounds = std::max(0, std::atoi(value.c_str()));
    } else if (arg == "--shot") {
      options.shot = value;
    } else {
      usage();
      return 2;
    }
  }
  return run(options);
}
