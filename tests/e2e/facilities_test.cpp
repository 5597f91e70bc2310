// The shell's facility commands as the page uses them, in the real window: minimise and close,
// plugin windows and the exit rule, the opener with a stand-in browser, and the drag region.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "e2e/rig.hpp"
#include "e2e_support.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class FacilitiesTest : public ::testing::Test {
 protected:
  // Runs before every test, so the plugin page is being served before the program starts.
  void SetUp() override {
    // The page only has to load and carry a title; open_plugin_window points its URL here.
    server_.Get("/plugin.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>plugin</title><body>plugin page</body>", "text/html");
    });
    // Binding comes before listening so that port_ is known before the server thread starts and
    // before any plugin URL is built. A failed bind gives a non-positive port, and the assertion
    // stops the test there.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The lambda captures this, so server_ must outlive the thread; TearDown stops the server and
    // then joins.
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  void start(bool with_window_manager = false) {
    RigOptions options;
    options.with_driver = true;
    // The driver is needed because every test talks to the page through the WebDriver session
    // opened below.
    auto rig = Rig::start(test_name(), options);
    // Each ASSERT sits in this void helper, so callers wrap start() in ASSERT_NO_FATAL_FAILURE to
    // stop the test when it fails.
    ASSERT_TRUE(rig) << rig.error();
    rig_ = std::move(*rig);
    install_stand_in_browser();
    if (with_window_manager) {
      ASSERT_NO_FATAL_FAILURE(start_window_manager());
    }
    auto session = open_main_page(*rig_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(std::move(*session));
    if (with_window_manager) return;  // the window sits in the manager's frame
    // The main window is found by its exact title, and its process id is read from the window so
    // process_ended can later tell when the program has exited.
    auto window = rig_->x().wait_for_window_titled("Nuvo Manager", 10s);
    ASSERT_TRUE(window) << window.error();
    main_ = *window;
    auto pid = rig_->x().window_pid(main_);
    ASSERT_TRUE(pid);
    pid_ = *pid;
  }

  // rig_ is null when start() failed before the rig came up, so logs are dumped only when a rig
  // exists and the test failed. The session is closed first, and the server is stopped before its
  // thread is joined, because listen_after_bind blocks until stop.
  void TearDown() override {
    if (HasFailure() && rig_) dump_logs(*rig_);
    session_.reset();
    server_.stop();
    if (server_thread_.joinable()) server_thread_.join();
  }

  // A default browser that records every URL it is asked to open.
  void install_stand_in_browser() {
    // The script appends each URL it gets as one line, so a test can compare the whole file with
    // the exact text it expects, newline included.
    install_default_browser(*rig_, "printf '%s\\n' \"$1\" >> '" + opened_file().string() + "'\n");
  }

  // The file lives in the rig's home, so each test reads only what its own program opened.
  fs::path opened_file() const { return rig_->home().root() / "opened-urls.txt"; }

  void start_window_manager() {
    auto wm = e2e::start_window_manager(*rig_);
    ASSERT_TRUE(wm) << wm.error();
    window_manager_.emplace(std::move(*wm));
  }

  // Returns what the tool printed, so callers cut the output at the first newline themselves.
  std::string run(const std::vector<std::string>& argv) { return run_tool(*rig_, argv); }

  // The ICCCM state the window manager gives the main window ("Normal", "Iconic").
  std::string wm_state() {
    // xdotool prints one id per matching window; only the first line is kept. An empty result
    // means no window matched yet.
    std::string id = run({"xdotool", "search", "--name", "^Nuvo Manager$"});
    id = id.substr(0, id.find('\n'));
    // Each way to miss gives a distinct string, which the failure messages print through
    // wait_until.
    if (id.empty()) return "no window";
    std::string state = run({"xprop", "-id", id, "WM_STATE"});
    auto at = state.find("window state: ");
    if (at == std::string::npos) return "no state";
    // Skips the 14 characters of "window state: ". For example, "window state: Iconic\nicon
    // window: ..." becomes "Iconic\nicon window: ..." and then "Iconic".
    state = state.substr(at + 14);
    return state.substr(0, state.find('\n'));
  }

  // Calls a command from the main window's page; answers {"answer": v} or {"rejected": text}.
  json invoke(const std::string& command, const json& args = json::object()) {
    // Needs an open session, so it is only valid after start() has succeeded.
    return invoke_from_page(*session_, command, args);
  }

  // Loads the fixture's own page over loopback, so no outside server is involved. The title
  // "Plugin " + label is what tests wait for; for example, label plugin-42 gives the window
  // "Plugin plugin-42".
  json open_plugin_window(const std::string& label) {
    return invoke("plugin:webview|create_webview_window",
                  {{"options",
                    {{"label", label},
                     {"url", "http://127.0.0.1:" + std::to_string(port_) + "/plugin.html"},
                     {"title", "Plugin " + label},
                     {"width", 400},
                     {"height", 300}}}});
  }

  httplib::Server server_;
  std::thread server_thread_;
  // Zero until SetUp binds; the real port goes into every plugin URL.
  int port_ = 0;
  std::unique_ptr<Rig> rig_;
  // Holds the window manager process only for tests started with one.
  std::optional<Process> window_manager_;
  std::optional<WebDriverSession> session_;
  // Filled only by start() without a window manager; close and drag tests use it as the X window
  // to act on.
  WindowId main_{};
  pid_t pid_ = 0;
};

TEST_F(FacilitiesTest, TheFooterVersionAndTheWindowLabelReachThePage) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The version string must match what the program reports exactly.
  EXPECT_EQ(invoke("plugin:app|version"), json({{"answer", "0.2.4"}}));
  EXPECT_EQ(session_->execute("return window.__NUVO_IPC__.windowLabel;").value_or(json()), "main");
  // Granted commands the program does not offer say so; ungranted ones are refused.
  EXPECT_EQ(invoke("plugin:menu|new"),
            json({{"rejected", "Command plugin:menu|new is not supported by this program"}}));
  // The two refusals differ on purpose. A command that is granted but not offered is "not
  // supported", while one without a grant fails the access check.
  EXPECT_EQ(invoke("plugin:window|set_title", {{"value", "x"}}),
            json({{"rejected", "Command plugin:window|set_title not allowed by ACL"}}));
}

TEST_F(FacilitiesTest, PagesEmitEventsToEveryWindowOrToOne) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The first listen result is the unlisten function for custom:ping. The emit_to aimed at a
  // window that does not exist must not reach main. After unlisten, the third ping must not be
  // seen, and custom:done hands back everything gathered.
  auto heard = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const ipc = window.__NUVO_IPC__;
    const seen = [];
    // Deliveries to one page keep their order, so the closing event comes after all the others.
    Promise.all([ipc.listen("custom:ping", (e) => seen.push(e.payload)),
                 ipc.listen("custom:done", () => done(seen))]).then(async ([unlisten]) => {
      await ipc.invoke("plugin:event|emit_to", {target: "plugin-none", event: "custom:ping",
                                                payload: "not for main"});
      await ipc.invoke("plugin:event|emit_to", {target: "main", event: "custom:ping",
                                                payload: "for main"});
      await ipc.invoke("plugin:event|emit", {event: "custom:ping", payload: {n: 1}});
      await unlisten();
      await ipc.invoke("plugin:event|emit", {event: "custom:ping", payload: "after unlisten"});
      await ipc.invoke("plugin:event|emit", {event: "custom:done"});
    }, (e) => done({rejected: e}));
  )JS");
  ASSERT_TRUE(heard) << heard.error();
  // Only the emit_to aimed at main and the broadcast sent before unlisten arrive, so exactly two
  // payloads are expected, in order.
  EXPECT_EQ(*heard, json::array({"for main", {{"n", 1}}}));
}

TEST_F(FacilitiesTest, MalformedCallsAreAnsweredAndTheProgramGoesOn) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Raw posts go around the page's invoke helper, so the program meets a path that is not valid
  // UTF-8, a body that is not JSON, and an array body for a command that takes no arguments.
  auto answers = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const raw = (path, body) => fetch("ipc://localhost/" + path, {method: "POST", body})
        .then(async (r) => [r.status, await r.text()]);
    Promise.all([raw("%FF%FE", "{}"), raw("plugin%3Aevent%7Clisten", "{not json"),
                 raw("get_client_id", "[1,2]")])
      .then(done, (e) => done({rejected: String(e)}));
  )JS");
  ASSERT_TRUE(answers) << answers.error();
  ASSERT_TRUE(answers->is_array()) << answers->dump();
  EXPECT_EQ((*answers)[0][0], 400);
  // The undecodable bytes %FF%FE come back as two replacement characters. The body is a
  // JSON-encoded string, so the expected text is built with dump().
  EXPECT_EQ((*answers)[0][1], json("Command \uFFFD\uFFFD not found").dump());
  EXPECT_EQ((*answers)[1][0], 400);
  // 200 shows that the array body was never parsed for this command.
  EXPECT_EQ((*answers)[2][0], 200);  // the arguments of a command without any are not read
  // After the bad calls, the program must still be running and still answer a normal command.
  EXPECT_FALSE(process_ended(pid_));
  EXPECT_EQ(invoke("plugin:app|version"), json({{"answer", "0.2.4"}}));
}

// Under a window manager, a second launch takes the focus back from another program's window.
TEST_F(FacilitiesTest, ASecondLaunchFocusesTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(start(/*with_window_manager=*/true));
  auto active = [&] {
    std::string name = run({"xdotool", "getactivewindow", "getwindowname"});
    return name.substr(0, name.find('\n'));
  };
  // Under the window manager, focus is checked by name; the helper keeps only the first line of
  // xdotool's output.
  ASSERT_TRUE(wait_until([&] { return active() == "Nuvo Manager"; }, 10s)) << active();
  SpawnOptions other;
  other.argv = {"xmessage", "-title", "Another program", "another program"};
  other.env = rig_->environment();
  auto message = Process::spawn(other);
  ASSERT_TRUE(message) << message.error();
  ASSERT_TRUE(wait_until([&] { return active() == "Another program"; }, 10s)) << active();

  // A second instance of the same binary is expected to end by itself with code 0. Afterwards the
  // first instance's window must be active again, taking focus back from xmessage.
  auto second = rig_->launch(NUVO_BINARY, {}, {}, "second");
  ASSERT_TRUE(second) << second.error();
  auto code = second->wait_for(30s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_until([&] { return active() == "Nuvo Manager"; }, 10s)) << active();
}

TEST_F(FacilitiesTest, MinimizeFromThePageIconifiesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start(/*with_window_manager=*/true));
  // The test waits for Normal first, so the later Iconic state comes from the minimise call and
  // not from the window's first mapping.
  ASSERT_TRUE(wait_until([&] { return wm_state() == "Normal"; }, 10s)) << wm_state();
  EXPECT_EQ(invoke("plugin:window|minimize"), json({{"answer", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return wm_state() == "Iconic"; }, 10s)) << wm_state();
  // The program's own view must agree with the window manager's state.
  EXPECT_EQ(invoke("plugin:window|is_minimized"), json({{"answer", true}}));
}

TEST_F(FacilitiesTest, CloseFromThePageEndsTheProgramWhenItWasTheLastWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The page's call may not see its answer: the window goes away with it.
  (void)session_->execute("window.__NUVO_IPC__.invoke('plugin:window|close', {}); return true;");
  // The window's process is watched rather than the session, since the session's page is gone once
  // the window closes.
  EXPECT_TRUE(wait_until([&] { return process_ended(pid_); }, 15s));
}

TEST_F(FacilitiesTest, APluginWindowKeepsTheProgramAliveUntilItCloses) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The first request with a new label gets a null answer, and the window then shows under the
  // title built from that label.
  ASSERT_EQ(open_plugin_window("plugin-42"), json({{"answer", nullptr}}));
  auto plugin = rig_->x().wait_for_window_titled("Plugin plugin-42", 10s);
  ASSERT_TRUE(plugin) << plugin.error();
  // One label, one window.
  EXPECT_EQ(open_plugin_window("plugin-42"),
            json({{"rejected", "a window with label `plugin-42` already exists"}}));

  // A delete request on the main window acts like its close button being pressed.
  ASSERT_TRUE(rig_->x().send_delete_window(main_));
  ASSERT_TRUE(rig_->x().wait_until_gone(main_, 10s));
  // With the plugin window open the program goes on.
  EXPECT_FALSE(wait_until([&] { return process_ended(pid_); }, 1s));
  ASSERT_TRUE(rig_->x().send_delete_window(*plugin));
  // Closing the last window, the plugin one, must end the program.
  EXPECT_TRUE(wait_until([&] { return process_ended(pid_); }, 15s));
}

TEST_F(FacilitiesTest, OpenUrlReachesTheDefaultBrowserWithinItsScope) {
  ASSERT_NO_FATAL_FAILURE(start());
  // file URLs fall outside the opener's scope and never reach the browser.
  EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            json({{"rejected", "Not allowed to open url file:///etc/passwd"}}));
  EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://example.com/news?id=1"}}),
            json({{"answer", nullptr}}));
  // The file must hold exactly one line, the allowed URL, which shows the rejected URL was never
  // passed on.
  EXPECT_TRUE(wait_until(
      [&] { return read_text(opened_file()) == "https://example.com/news?id=1\n"; }, 10s))
      << read_text(opened_file());
}

TEST_F(FacilitiesTest, APressOnTheDragRegionMovesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The bar is 300 by 60 pixels at the page's top-left and carries the attribute. Its child covers
  // x 200 to 300 and has no attribute of its own.
  ASSERT_TRUE(session_->execute(R"JS(
    const bar = document.createElement("div");
    bar.setAttribute("data-drag-region", "");
    bar.style.cssText = "position:fixed;left:0;top:0;width:300px;height:60px;z-index:9999;" +
                        "background:#345";
    const child = document.createElement("span");
    child.style.cssText = "position:absolute;left:200px;top:0;width:100px;height:60px;" +
                          "background:#543";
    bar.appendChild(child);
    document.body.appendChild(bar);
    return true;
  )JS"));
  auto before = rig_->x().geometry(main_);
  ASSERT_TRUE(before) << before.error();

  // Presses at from_x across and 30 down from the window's origin, halfway down the bar, then
  // moves 80,40 and 40,20, 120 by 60 in all, before releasing. The sleeps give the program time to
  // see each step.
  auto drag = [&](int from_x) {
    SpawnOptions spec;
    spec.argv = {"xdotool",
                 "mousemove",
                 std::to_string(before->x + from_x),
                 std::to_string(before->y + 30),
                 "mousedown",
                 "1",
                 "sleep",
                 "0.5",
                 "mousemove_relative",
                 "--",
                 "80",
                 "40",
                 "sleep",
                 "0.3",
                 "mousemove_relative",
                 "--",
                 "40",
                 "20",
                 "sleep",
                 "0.3",
                 "mouseup",
                 "1"};
    spec.env = rig_->environment();
    auto tool = Process::spawn(spec);
    ASSERT_TRUE(tool) << tool.error();
    // The tool has released the button by the time it exits, so the geometry can be checked right
    // after.
    ASSERT_TRUE(tool->wait_for(20s));
  };

  // On the child, which does not carry the attribute itself: no move.
  ASSERT_NO_FATAL_FAILURE(drag(250));
  auto after_child = rig_->x().geometry(main_);
  ASSERT_TRUE(after_child);
  EXPECT_EQ(after_child->x, before->x);
  EXPECT_EQ(after_child->y, before->y);

  // x 50 falls on the bar itself, left of the child.
  ASSERT_NO_FATAL_FAILURE(drag(50));
  EXPECT_TRUE(wait_until(
      [&] {
        auto now = rig_->x().geometry(main_);
        // A move must change both coordinates, since the drag moved both ways.
        return now && now->x != before->x && now->y != before->y;
      },
      5s));
}

// What each facility answers the page, errors included, command by command. The store rows run in
// order: the first store opened gets resource id 1.
TEST_F(FacilitiesTest, EachFacilityAnswersItsCommands) {
  ASSERT_NO_FATAL_FAILURE(start());
  // These helpers build the four answer shapes the page sees: unsupported, invalid arguments, an
  // answer, or a rejection with free text.
  const auto unsupported = [](const std::string& command) {
    return json({{"rejected", "Command " + command + " is not supported by this program"}});
  };
  const auto invalid = [](const std::string& key, const std::string& command) {
    return json({{"rejected", "invalid args `" + key + "` for command `" + command +
                                  "`: missing or of the wrong type"}});
  };
  const auto ok = [](json value) { return json({{"answer", std::move(value)}}); };
  const auto no = [](std::string text) { return json({{"rejected", std::move(text)}}); };
  struct Case {
    std::string command;
    json args;
    json expected;
  };
  // The rows run from top to bottom against one program. The store rows depend on that order:
  // page.json has no store before load, load returns id 1 twice, and get, has, keys and the rest
  // see the key set just before. The values row is empty only because the delete row ran first.
  const Case cases[] = {
      {"plugin:app|name", json::object(), ok("Nuvo.Manager")},
      {"plugin:app|identifier", json::object(), ok("com.vantoro.nuvo.manager")},
      {"plugin:app|bundle_type", json::object(), ok(nullptr)},
      {"plugin:event|listen", {{"event", "x"}}, no("listen needs an event name and a handler id")},
      {"plugin:event|emit", json::object(), no("emit needs an event name")},
      {"plugin:event|emit_to", {{"event", "x"}}, no("emit_to needs a target window")},
      {"plugin:event|unlisten",
       {{"event", "x"}},
       no("unlisten needs an event name and an event id")},
      {"plugin:window|get_all_windows", json::object(), ok({"main"})},
      {"plugin:window|title", json::object(), ok("Nuvo Manager")},
      {"plugin:window|is_resizable", json::object(), ok(false)},
      {"plugin:window|is_decorated", json::object(), ok(false)},
      {"plugin:window|is_visible", {{"label", "main"}}, ok(true)},
      {"plugin:window|is_closable", json::object(), ok(true)},
      {"plugin:window|theme", json::object(), ok(nullptr)},
      {"plugin:window|inner_size", json::object(), ok({{"width", 1200}, {"height", 800}})},
      {"plugin:window|title", {{"label", "plugin-none"}}, no("window not found")},
      {"plugin:window|monitor_from_point", json::object(),
       invalid("x", "plugin:window|monitor_from_point")},
      {"plugin:window|internal_toggle_maximize", json::object(), ok(nullptr)},
      {"plugin:window|is_maximized", json::object(), ok(false)},
      {"plugin:webview|get_all_webviews", json::object(),
       ok(json::array({{{"label", "main"}, {"windowLabel", "main"}}}))},
      {"plugin:webview|webview_position", json::object(), ok({{"x", 0}, {"y", 0}})},
      {"plugin:webview|webview_size", {{"label", "plugin-none"}}, no("web view not found")},
      {"plugin:webview|internal_toggle_devtools", json::object(),
       unsupported("plugin:webview|internal_toggle_devtools")},
      {"plugin:webview|create_webview_window", json::object(),
       invalid("options", "plugin:webview|create_webview_window")},
      {"plugin:webview|create_webview_window",
       {{"options", {{"label", "a b"}}}},
       no("window labels may only hold letters, digits, `-`, `/`, `:` and `_`")},
      {"plugin:webview|create_webview_window",
       {{"options", {{"label", "plugin-1"}, {"url", "file:///etc/passwd"}}}},
       no("a web-view window opens only http, https or local pages, not `file:///etc/passwd`")},
      {"plugin:path|join", {{"paths", {"a", "b/../c"}}}, ok("a/c")},
      {"plugin:path|join", {{"paths", {"a", 1}}}, invalid("paths", "plugin:path|join")},
      {"plugin:path|normalize", {{"path", "/a/./b//c/.."}}, ok("/a/b/")},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, ok(false)},
      {"plugin:path|dirname", {{"path", "/a/b.txt"}}, ok("/a")},
      {"plugin:path|extname", {{"path", "/a/b.tar.gz"}}, ok("gz")},
      {"plugin:path|extname", {{"path", "/a/b"}}, no("the path `/a/b` has no extension")},
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, ok("b")},
      {"plugin:path|basename", json::object(), invalid("path", "plugin:path|basename")},
      {"plugin:path|resolve_directory",
       {{"path", "x"}},
       unsupported("plugin:path|resolve_directory")},
      {"plugin:os|family", json::object(), ok("unix")},
      {"plugin:os|exe_extension", json::object(), ok("")},
      {"plugin:os|platform", json::object(), ok("linux")},
      {"plugin:deep-link|get_current", json::object(), ok(nullptr)},
      {"plugin:updater|check", json::object(), unsupported("plugin:updater|check")},
      {"plugin:updater|download_and_install", json::object(),
       unsupported("plugin:updater|download_and_install")},
      {"plugin:opener|open_url", json::object(), no("invalid args `url` for command `open_url`")},
      {"plugin:opener|open_url",
       {{"url", "https://example.com/"}, {"with", "firefox"}},
       no("opening with a named program is not allowed")},
      {"plugin:opener|reveal_item_in_dir",
       {{"path", "/no/such/file"}},
       no("the path to reveal does not exist")},
      {"plugin:store|get_store", {{"path", "page.json"}}, ok(nullptr)},
      {"plugin:store|load", {{"path", "page.json"}}, ok(1)},
      {"plugin:store|load", {{"path", "page.json"}}, ok(1)},
      {"plugin:store|get_store", {{"path", "page.json"}}, ok(1)},
      {"plugin:store|set", {{"rid", 1}, {"key", "k"}, {"value", {{"a", 1}}}}, ok(nullptr)},
      {"plugin:store|set", {{"rid", 1}, {"key", "k"}}, invalid("value", "plugin:store|set")},
      {"plugin:store|get", {{"rid", 1}, {"key", "k"}}, ok(json::array({{{"a", 1}}, true}))},
      {"plugin:store|get", {{"rid", 1}, {"key", "none"}}, ok(json::array({nullptr, false}))},
      {"plugin:store|has", {{"rid", 1}, {"key", "k"}}, ok(true)},
      {"plugin:store|keys", {{"rid", 1}}, ok({"k"})},
      {"plugin:store|length", {{"rid", 1}}, ok(1)},
      {"plugin:store|entries", {{"rid", 1}}, ok(json::array({json::array({"k", {{"a", 1}}})}))},
      {"plugin:store|delete", {{"rid", 1}, {"key", "k"}}, ok(true)},
      {"plugin:store|delete", {{"rid", 1}}, invalid("key", "plugin:store|delete")},
      {"plugin:store|values", {{"rid", 1}}, ok(json::array())},
      {"plugin:store|save", {{"rid", 1}}, ok(nullptr)},
      {"plugin:store|get", {{"rid", 7}, {"key", "k"}}, no("no store with resource id 7")},
      {"plugin:store|keys", json::object(), invalid("rid", "plugin:store|keys")},
  };
  // EXPECT lets every row run even after one fails, and the message names the command and its
  // arguments so the failing row can be found.
  for (const Case& c : cases)
    EXPECT_EQ(invoke(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
}

}  // namespace
}  // namespace nuvo::e2e
