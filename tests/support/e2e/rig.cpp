#include "e2e/rig.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace nuvo::e2e {
namespace {

// Variables of the test process that a child keeps: what finds programs and libraries, the
// locale, and the switches for debugging WebKit and GLib when a test is run by hand.
bool passed_through(std::string_view name) {
  static constexpr std::string_view kNames[] = {"PATH",         "LANG",
                                                "LC_ALL",       "LANGUAGE",
                                                "TZ",           "LD_LIBRARY_PATH",
                                                "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                                "LSAN_OPTIONS", "G_MESSAGES_DEBUG",
                                                "G_DEBUG",      "GDK_DEBUG",
                                                "GTK_DEBUG",    "JSC_SIGNAL_FOR_GC"};
  for (auto n : kNames) {
    if (name == n) return true;
  }
  return name.starts_with("WEBKIT_");
}

}  // namespace

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::expected<std::unique_ptr<Rig>, std::string> Rig::start(std::string_view name,
                                                            RigOptions options) {
  auto home = TestHome::create(name);
  if (!home) return std::unexpected(home.error());
  std::unique_ptr<Rig> rig(new Rig(std::move(*home)));

  auto xvfb = Xvfb::start(rig->home_.logs(), options.screen);
  if (!xvfb) return std::unexpected(xvfb.error());
  rig->xvfb_.emplace(std::move(*xvfb));

  // The bus comes up before it has an address to hand out, so its own environment lacks one;
  // services it activates (the accessibility bus) get the display and the home.
  auto dbus = DbusSession::start(rig->home_.runtime_dir(), rig->home_.logs(),
                                 rig->environment({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}));
  if (!dbus) return std::unexpected(dbus.error());
  rig->dbus_.emplace(std::move(*dbus));

  auto x = XConnection::open(rig->display());
  if (!x) return std::unexpected(x.error());
  rig->x_.emplace(std::move(*x));

  if (options.with_driver) {
    EnvChanges changes = options.driver_env;
    changes.emplace("NUVO_AUTOMATION", "1");
    auto driver = WebDriverServer::start(rig->environment(changes), rig->home_.logs());
    if (!driver) return std::unexpected(driver.error());
    rig->driver_.emplace(std::move(*driver));
  }
  return rig;
}

Rig::~Rig() {
  driver_.reset();
  x_.reset();
  dbus_.reset();
  xvfb_.reset();
  // Whatever the trees left behind (services the bus activated, web processes of a program
  // that was killed) was adopted by this process.
  sweep_orphans("HOME=" + home_.home().string());
}

std::vector<std::string> Rig::environment(const EnvChanges& changes) const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (passed_through(entry.substr(0, eq))) {
      env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  if (!env.contains("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  if (!env.contains("LANG")) env["LANG"] = "C.UTF-8";
  for (const auto& [name, value] : home_.variables()) env[name] = value;
  if (xvfb_) env["DISPLAY"] = xvfb_->display();
  if (dbus_) env["DBUS_SESSION_BUS_ADDRESS"] = dbus_->address();
  env["GDK_BACKEND"] = "x11";
  env["GDK_SCALE"] = "1";
  for (const auto& [name, value] : changes) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

std::expected<Process, std::string> Rig::launch(const std::filesystem::path& binary,
                                                const std::vector<std::string>& args,
                                                const EnvChanges& changes,
                                                const std::string& log_name) {
  SpawnOptions spec;
  spec.argv.push_back(binary.string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = environment(changes);
  spec.stdout_path = home_.logs() / (log_name + ".out");
  spec.stderr_path = home_.logs() / (log_name + ".err");
  return Process::spawn(spec);
}

std::expected<WebDriverSession, std::string> Rig::new_session(const BrowserOptions& browser) {
  if (!driver_) return std::unexpected("the rig was started without the driver");
  return WebDriverSession::create(driver_->url(), browser);
}

}  // namespace nuvo::e2e
