// Everything one end-to-end test runs in: a throw-away home, its own X server, its own D-Bus
// session and, when asked, its own WebKitWebDriver, plus the environment that a program started
// inside it gets. Torn down in reverse order when the rig goes away; orphans are swept.
//
//   auto rig = nuvo::e2e::Rig::start("window_opens");
//   auto app = (*rig)->launch(NUVO_BINARY);
//   auto window = (*rig)->x().wait_for_window_of_pid(app->pid(), 30s);
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/dbus_session.hpp"
#include "e2e/process.hpp"
#include "e2e/test_home.hpp"
#include "e2e/webdriver.hpp"
#include "e2e/x11.hpp"
#include "e2e/xvfb.hpp"

namespace nuvo::e2e {

// Name -> value; an empty optional removes the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct RigOptions {
  // Also start WebKitWebDriver, with NUVO_AUTOMATION=1 and `driver_env` in its environment.
  bool with_driver = false;
  EnvChanges driver_env;
  Xvfb::Options screen;
};

class Rig {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Rig>, std::string> start(
      std::string_view name, RigOptions options = {});

  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  ~Rig();

  TestHome& home() { return home_; }
  const std::string& display() const { return xvfb_->display(); }
  const std::string& bus_address() const { return dbus_->address(); }
  XConnection& x() { return *x_; }
  // Only with RigOptions::with_driver.
  WebDriverServer& driver() { return *driver_; }

  // The environment of a program started in the rig: a few variables of this process (PATH,
  // locale, time zone), HOME and the XDG folders of the home, DISPLAY, the session bus, the X11
  // backend at scale 1; then `changes`.
  std::vector<std::string> environment(const EnvChanges& changes = {}) const;

  // Starts `binary` with `args` in the rig's environment; its standard streams go to
  // <logs>/<log_name>.out and .err.
  [[nodiscard]] std::expected<Process, std::string> launch(
      const std::filesystem::path& binary, const std::vector<std::string>& args = {},
      const EnvChanges& changes = {}, const std::string& log_name = "app");

  // A new WebDriver session that starts `browser` (the driver must be running).
  [[nodiscard]] std::expected<WebDriverSession, std::string> new_session(
      const BrowserOptions& browser);

 private:
  explicit Rig(TestHome home) : home_(std::move(home)) {}

  // Destroyed bottom-up: driver, X connection, bus, X server, then the folder.
  TestHome home_;
  std::optional<Xvfb> xvfb_;
  std::optional<DbusSession> dbus_;
  std::optional<XConnection> x_;
  std::optional<WebDriverServer> driver_;
};

// The text of a file, or empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace nuvo::e2e
