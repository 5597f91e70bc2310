/*
 * Builds a private session in two steps. start() makes a temporary folder, writes a bus
 * configuration into it, spawns dbus-daemon, reads its address from a pipe, exports that address
 * as DBUS_SESSION_BUS_ADDRESS and opens the process's shared session connection on it.
 * start_keyring() needs `address_` and `connection_` from start(). It spawns the keyring daemon
 * against that bus, feeds it a password on standard input, and runs a private GLib loop until the
 * secrets name appears, the daemon exits or the deadline passes. The destructor kills and reaps
 * both children, drops the connection and removes the folder.
 */
#include "support/keyring.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

// environment_with copies this process's environment from here into each child's.
extern char** environ;

namespace nuvo::test_support {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecretsName = "org.freedesktop.secrets";
// Upper bound, in milliseconds, on waiting for the secrets name to appear on the bus.
constexpr guint kReadyTimeoutMs = 20000;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// This process's environment with `overrides` ("NAME=value") put in place of their names.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const auto& o : overrides) {
      // The name keeps its '=', so the override "XDG_DATA_HOME=/x" matches "XDG_DATA_HOME=..." but
      // not a longer name such as "XDG_DATA_HOME_X=...".
      const auto name = std::string_view(o).substr(0, o.find('=') + 1);
      if (text.starts_with(name)) replaced = true;
    }
    if (!replaced) result.emplace_back(text);
  }
  // Overrides go after the kept entries; with no overrides the result is a plain copy of the
  // environment.
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

// The pointers point into `strings`, so that vector must outlive the result and must not change
// size. The list ends with a null pointer, as the spawn calls expect.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Spawns `argv` with `stdin_fd` and `stdout_fd` (-1: /dev/null) as its standard streams.
std::expected<pid_t, std::string> spawn(std::vector<std::string> argv, std::vector<std::string> env,
                                        int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  // posix_spawnp looks up `args[0]` on PATH and returns an error number instead of setting errno,
  // hence `strerror(rc)`.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Takes the pid by reference and sets it to -1, so a second call, or a call for a child that never
// started, does nothing. The wait is retried when a signal interrupts it.
void kill_and_reap(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

// A session bus that listens in `base` and can activate only what is in base/services (nothing):
// a call to a name that is not there fails at once instead of starting the system's keyring.
std::string bus_config(const fs::path& base) {
  std::string text = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=@BASE@/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>@BASE@/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // Replaces every placeholder; 6 is the length of "@BASE@".
  for (std::size_t at; (at = text.find("@BASE@")) != std::string::npos;) {
    text.replace(at, 6, base.string());
  }
  return text;
}

// Shared between the callbacks below and start_keyring through a pointer to a stack object. It is
// valid only while that function runs, which is why the watch and both sources are removed before
// it returns.
struct ReadyWait {
  GMainLoop* loop = nullptr;
  pid_t keyring_pid = -1;
  bool appeared = false;
  bool keyring_died = false;
  bool timed_out = false;
};

}  // namespace

std::expected<std::unique_ptr<PrivateSession>, std::string> PrivateSession::start() {
  const fs::path tmp = [] {
    const char* dir = std::getenv("TMPDIR");
    return fs::path(dir != nullptr && *dir != '\0' ? dir : "/tmp");
  }();
  std::string templ = (tmp / "nuvo-session-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of `templ` in place, so `templ` then names the created folder.
  if (::mkdtemp(templ.data()) == nullptr) return std::unexpected(errno_text("mkdtemp"));
  // Made before any child is spawned, so each early return below runs the destructor, which kills
  // what was started and removes the folder.
  std::unique_ptr<PrivateSession> session(new PrivateSession(templ));
  const fs::path& base = session->base_;
  fs::create_directories(base / "services");

  {
    std::ofstream config(base / "bus.conf");
    config << bus_config(base);
    if (!config) return std::unexpected(std::string("cannot write the bus configuration"));
  }

  int address_pipe[2];
  // The daemon gets the write end as its standard output. O_CLOEXEC keeps the read end out of the
  // child.
  if (::pipe2(address_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
  auto pid = spawn({"dbus-daemon", "--config-file=" + (base / "bus.conf").string(), "--nofork",
                    "--print-address"},
                   environment_with({}), -1, address_pipe[1]);
  ::close(address_pipe[1]);
  if (!pid) {
    ::close(address_pipe[0]);
    return std::unexpected(pid.error());
  }
  session->bus_pid_ = *pid;

  // The daemon prints its address once it listens, or ends (closing the pipe) when it cannot.
  std::string address;
  // Reads one byte at a time up to the first newline, so nothing past the address is taken from
  // the pipe.
  for (char c; address.empty() || address.back() != '\n';) {
    const ssize_t got = ::read(address_pipe[0], &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    address.push_back(c);
  }
  ::close(address_pipe[0]);
  // A missing newline means the pipe closed or failed before a whole line came.
  if (address.empty() || address.back() != '\n') {
    return std::unexpected(std::string("dbus-daemon did not print its address"));
  }
  address.pop_back();
  session->address_ = address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  // This is the process's shared session connection, the one libsecret uses too. By default
  // GDBus raises SIGTERM in the process when that bus goes away, which is what the destructor
  // does to it.
  GError* error = nullptr;
  // Picks up the DBUS_SESSION_BUS_ADDRESS that was just set.
  session->connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session->connection_ == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected("cannot connect to the private bus: " + message);
  }
  // Without this, killing the bus in the destructor would end the test process.
  g_dbus_connection_set_exit_on_close(session->connection_, FALSE);
  return session;
}

std::expected<void, std::string> PrivateSession::start_keyring() {
  const fs::path data = base_ / "keyring-data";
  const fs::path runtime = base_ / "runtime";
  fs::create_directories(data);
  fs::create_directories(runtime);
  // The XDG base-directory rules require XDG_RUNTIME_DIR to be accessible only by its owner.
  fs::permissions(runtime, fs::perms::owner_all);

  int password_pipe[2];
  if (::pipe2(password_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
  // An empty password does not do: the daemon would then ask for one through a prompt.
  auto pid = spawn(
      {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
      environment_with({"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_DATA_HOME=" + data.string(),
                        "XDG_RUNTIME_DIR=" + runtime.string()}),
      password_pipe[0], -1);
  ::close(password_pipe[0]);
  if (!pid) {
    ::close(password_pipe[1]);
    return std::unexpected(pid.error());
  }
  keyring_pid_ = *pid;
  constexpr std::string_view kPassword = "nuvo-test-password";
  // A short write counts as failure. Closing the write end afterwards gives the daemon end of file
  // after the password.
  const bool written = ::write(password_pipe[1], kPassword.data(), kPassword.size()) ==
                       static_cast<ssize_t>(kPassword.size());
  ::close(password_pipe[1]);
  if (!written) return std::unexpected(errno_text("cannot hand the keyring its password"));

  // Wait for the name on the bus; meanwhile, notice a daemon that gave up.
  GMainContext* context = g_main_context_new();
  // The watch and its callbacks run on the thread-default context, so pushing a new one keeps this
  // wait off the global default loop.
  g_main_context_push_thread_default(context);
  ReadyWait wait;
  wait.loop = g_main_loop_new(context, FALSE);
  wait.keyring_pid = keyring_pid_;

  // Only the name-appeared handler is given. If the name is already owned, it fires once the loop
  // runs.
  const guint watch = g_bus_watch_name_on_connection(
      connection_, kSecretsName.data(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* w = static_cast<ReadyWait*>(data);
        w->appeared = true;
        g_main_loop_quit(w->loop);
      },
      nullptr, &wait, nullptr);

  GSource* deadline = g_timeout_source_new(kReadyTimeoutMs);
  g_source_set_callback(
      deadline,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<ReadyWait*>(data);
        w->timed_out = true;
        g_main_loop_quit(w->loop);
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(deadline, context);

  // Checks every 50 ms, without blocking, whether the daemon has ended; a reaped daemon stops the
  // wait.
  GSource* child_check = g_timeout_source_new(50);
  g_source_set_callback(
      child_check,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<ReadyWait*>(data);
        if (::waitpid(w->keyring_pid, nullptr, WNOHANG) == w->keyring_pid) {
          w->keyring_died = true;
          g_main_loop_quit(w->loop);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &wait, nullptr);
  g_source_attach(child_check, context);

  // Returns after whichever callback quits first: name appeared, daemon died, or timeout.
  g_main_loop_run(wait.loop);

  // Every source and the watch point at `wait`, so all of them are removed before it goes out of
  // scope.
  g_bus_unwatch_name(watch);
  g_source_destroy(deadline);
  g_source_unref(deadline);
  g_source_destroy(child_check);
  g_source_unref(child_check);
  g_main_loop_unref(wait.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (wait.keyring_died) {
    // waitpid already reaped the daemon, so the pid is forgotten and the destructor will not kill
    // whatever process reuses it.
    keyring_pid_ = -1;
    return std::unexpected(std::string("gnome-keyring-daemon ended before it was ready"));
  }
  // Neither appeared nor died: the deadline passed.
  if (!wait.appeared) {
    return std::unexpected(std::string("gnome-keyring-daemon did not come onto the bus in time"));
  }
  return {};
}

PrivateSession::~PrivateSession() {
  // The keyring goes first, then the bus. exit-on-close is off, so dropping the connection after
  // the bus is gone does not end the process.
  kill_and_reap(keyring_pid_);
  kill_and_reap(bus_pid_);
  if (connection_ != nullptr) g_object_unref(connection_);
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

}  // namespace nuvo::test_support
