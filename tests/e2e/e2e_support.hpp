// What the end-to-end tests of the program share: the test's name for its folders, and the logs
// of a failed test on standard error, so that CI output says why.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/rig.hpp"
#include "standin/standin.hpp"

namespace nuvo::e2e {

inline std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "_" + info->name();
}

// Prints every log of the rig (standard streams of the program, the driver, the bus, Xvfb).
inline void dump_logs(Rig& rig) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(rig.home().logs(), ec)) {
    const auto& path = entry.path();
    if (path.extension() == ".png") continue;
    std::string text = read_text(path);
    if (text.empty()) continue;
    if (text.size() > 8000) text = "...\n" + text.substr(text.size() - 8000);
    std::cerr << "----- " << path.filename().string() << " -----\n" << text << "\n";
  }
}

// The program's data folder in the rig's home.
inline std::filesystem::path data_dir(Rig& rig) {
  return rig.home().data_home() / "Vantoro" / "Nuvo";
}

// Signs in as an earlier version left it: a clear-text token file.
inline void write_clear_token(Rig& rig, const std::string& token) {
  std::filesystem::create_directories(data_dir(rig));
  std::ofstream(data_dir(rig) / ".access") << token;
}

// Starts the program through the rig's driver and waits until its page has rendered the frame.
inline std::expected<WebDriverSession, std::string> open_main_page(Rig& rig) {
  auto session = rig.new_session({NUVO_BINARY, {}});
  if (!session) return std::unexpected(session.error());
  // The page renders its content by script once loaded.
  auto frame = session->wait_for_element("#root [data-testid='frame']", std::chrono::seconds(30));
  if (!frame) return std::unexpected("the page frame never appeared: " + frame.error());
  return std::move(*session);
}

// Calls a command from the session's page through the bridge. Answers {"answer": value} (null for
// undefined), {"rejected": error text}, or {"driver": what failed} when the driver got no answer.
inline nlohmann::json invoke_from_page(WebDriverSession& session, const std::string& command,
                                       const nlohmann::json& args = nlohmann::json::object()) {
  auto result = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__NUVO_IPC__.invoke(arguments[0], arguments[1])
      .then((v) => done({answer: v === undefined ? null : v}), (e) => done({rejected: String(e)}));
  )JS",
                                      nlohmann::json::array({command, args}));
  if (!result) return nlohmann::json({{"driver", result.error()}});
  return *result;
}

// Polls `done` every 20 ms until it holds or `bound` has passed; answers its last result.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  using namespace std::chrono_literals;
  for (auto deadline = std::chrono::steady_clock::now() + bound;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms))
    if (done()) return true;
  return done();
}

// The text of `path` once a whole line has been written there, or what it holds when none came
// within `bound` (a fake browser or link handler writes what it was given as a line).
inline std::string wait_for_line(const std::filesystem::path& path,
                                 std::chrono::milliseconds bound) {
  std::string text;
  wait_until(
      [&] {
        text = read_text(path);
        return text.ends_with('\n');
      },
      bound);
  return text;
}

// A rig with WebKitWebDriver whose program trusts the stand-in for its own requests
// (SSL_CERT_FILE) and, with `web_view_too`, in its web view, so the page loads the stand-in's
// pictures and pages; `more` adds to the driver's environment.
inline RigOptions standin_rig_options(const standin::StandIn& server, bool web_view_too,
                                      const EnvChanges& more = {}) {
  RigOptions options;
  options.with_driver = true;
  options.driver_env = more;
  options.driver_env["SSL_CERT_FILE"] = server.ca_file().string();
  if (web_view_too)
    options.driver_env["NUVO_WEBVIEW_TRUST_CERT"] = server.certificate_file().string();
  return options;
}

// Runs a tool in the rig's environment and answers its standard output (empty when it could not
// run or did not end within 20 s).
inline std::string run_tool(Rig& rig, const std::vector<std::string>& argv) {
  SpawnOptions spec;
  spec.argv = argv;
  spec.env = rig.environment();
  spec.stdout_path = rig.home().logs() / "tool.out";
  spec.stderr_path = rig.home().logs() / "tool.err";
  auto tool = Process::spawn(spec);
  if (!tool) return {};
  (void)tool->wait_for(std::chrono::seconds(20));
  return read_text(spec.stdout_path);
}

// The X id of the program's visible main window as xdotool prints it (xdotool finds it whether or
// not a window manager has framed it); empty when none shows within 10 s.
inline std::string main_window_id(Rig& rig) {
  using namespace std::chrono_literals;
  std::string window;
  wait_until(
      [&] {
        std::string id =
            run_tool(rig, {"xdotool", "search", "--onlyvisible", "--name", "^Nuvo Manager$"});
        window = id.substr(0, id.find('\n'));
        return !window.empty();
      },
      10s);
  return window;
}

// The centre of the first visible element that `css` selects (and whose text is exactly `text`,
// when given) where a click would reach it: inside the viewport and not covered by anything else.
// In the coordinates of the viewport of the session's current frame.
inline std::optional<std::pair<int, int>> centre_of(WebDriverSession& session,
                                                    const std::string& css,
                                                    const std::string& text = "") {
  auto at = session.execute(R"JS(
    for (const e of document.querySelectorAll(arguments[0])) {
      if (arguments[1] && e.textContent.trim() !== arguments[1]) continue;
      if (!e.checkVisibility({opacityProperty: true})) continue;
      const r = e.getBoundingClientRect();
      const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
      const hit = document.elementFromPoint(x, y);
      if (hit && e.contains(hit)) return [x, y];
    }
    return null;
  )JS",
                            nlohmann::json::array({css, text}));
  if (!at || !at->is_array()) return std::nullopt;
  return std::pair{(*at)[0].get<int>(), (*at)[1].get<int>()};
}

// A real click of the primary button at a point of the window `window` (an X id).
inline void click_at(Rig& rig, const std::string& window, int x, int y) {
  run_tool(rig, {"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                 "click", "1"});
}

// Waits up to `bound` for the element (as centre_of finds it) to show and stand still (a drawer
// slides in), then clicks its centre as a person would; false when it never did. `offset` is where
// the session's current frame sits in the window (an iframe's top-left corner in the top page).
inline bool click_element(Rig& rig, WebDriverSession& session, const std::string& window,
                          const std::string& css, const std::string& text = "",
                          std::pair<int, int> offset = {0, 0},
                          std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  std::optional<std::pair<int, int>> at;
  if (!wait_until(
          [&] {
            auto before = at;
            at = centre_of(session, css, text);
            return at.has_value() && at == before;
          },
          bound))
    return false;
  click_at(rig, window, offset.first + at->first, offset.second + at->second);
  return true;
}

// A real Secret Service on the rig's bus, unlocked, so that the program can seal a token.
inline std::expected<Process, std::string> start_keyring(Rig& rig) {
  using namespace std::chrono_literals;
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(std::string("pipe failed"));
  SpawnOptions spec;
  spec.argv = {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"};
  spec.env = rig.environment();
  spec.stdout_path = rig.home().logs() / "keyring.out";
  spec.stderr_path = rig.home().logs() / "keyring.err";
  spec.pass_fds = {{fds[0], 0}};
  auto keyring = Process::spawn(spec);
  ::close(fds[0]);
  if (!keyring) {
    ::close(fds[1]);
    return std::unexpected(keyring.error());
  }
  const bool written = ::write(fds[1], "test-password", 13) == 13;
  ::close(fds[1]);
  if (!written) return std::unexpected(std::string("cannot hand the keyring its password"));
  for (auto deadline = std::chrono::steady_clock::now() + 20s;;) {
    auto asked =
        run_tool(rig, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                       "string:org.freedesktop.secrets"});
    if (asked.find("boolean true") != std::string::npos) return std::move(*keyring);
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::string("no Secret Service on the bus"));
    std::this_thread::sleep_for(50ms);
  }
}

// A window manager (openbox) on the rig's screen, up and managing.
inline std::expected<Process, std::string> start_window_manager(Rig& rig) {
  using namespace std::chrono_literals;
  SpawnOptions spec;
  spec.argv = {"openbox", "--sm-disable"};
  spec.env = rig.environment();
  spec.stdout_path = rig.home().logs() / "openbox.out";
  spec.stderr_path = rig.home().logs() / "openbox.err";
  auto wm = Process::spawn(spec);
  if (!wm) return std::unexpected(wm.error());
  if (!wait_until(
          [&] {
            return run_tool(rig, {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                       .find("window id") != std::string::npos;
          },
          20s))
    return std::unexpected(std::string("the window manager did not come up"));
  return std::move(*wm);
}

// Makes a shell script the rig's default browser for http, https and mailto links (and file
// URLs when asked for); it gets the URL as $1. Write it before the program starts.
inline void install_default_browser(Rig& rig, const std::string& script_body) {
  namespace fs = std::filesystem;
  fs::path apps = rig.home().data_home() / "applications";
  fs::create_directories(apps);
  fs::path browser = rig.home().root() / "stand-in-browser.sh";
  std::ofstream(browser) << "#!/bin/sh\n" << script_body;
  fs::permissions(browser, fs::perms::owner_all);
  std::ofstream(apps / "stand-in-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
         "x-scheme-handler/file;\n";
  fs::create_directories(rig.home().config_home());
  std::ofstream(rig.home().config_home() / "mimeapps.list")
      << "[Default Applications]\n"
      << "x-scheme-handler/http=stand-in-browser.desktop\n"
      << "x-scheme-handler/https=stand-in-browser.desktop\n"
      << "x-scheme-handler/mailto=stand-in-browser.desktop\n";
}

}  // namespace nuvo::e2e
