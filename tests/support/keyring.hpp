// A private D-Bus session bus for tests, with a real, unlocked gnome-keyring on it when asked:
// the Secret Service that the program's data protection talks to, without ever touching the
// user's own session or keyring.
//
// GDBus and libsecret keep one session-bus connection per process, so make at most one of these
// per process and start it before anything else in the process uses D-Bus.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace nuvo::test_support {

class PrivateSession {
 public:
  // Starts a dbus-daemon in a temporary folder, with no activatable services (nothing on the bus
  // gets started behind the test's back), and points DBUS_SESSION_BUS_ADDRESS of this process at
  // it. The process does not end when the bus goes away.
  [[nodiscard]] static std::expected<std::unique_ptr<PrivateSession>, std::string> start();

  // Starts gnome-keyring-daemon with only its Secret Service, unlocking a fresh login keyring
  // with a password on its standard input, and waits (bounded) until org.freedesktop.secrets is
  // on the bus.
  [[nodiscard]] std::expected<void, std::string> start_keyring();

  [[nodiscard]] const std::string& bus_address() const { return address_; }

  // Kills the keyring and the bus by their process ids, reaps them and removes the folder.
  ~PrivateSession();

  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

 private:
  explicit PrivateSession(std::filesystem::path base) : base_(std::move(base)) {}

  std::filesystem::path base_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace nuvo::test_support
