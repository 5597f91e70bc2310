// What a test can see of a program's windows on its private X server: the window of a pid, its
// title, geometry, decoration and size hints, its pixels, and closing it the way a window manager
// would. There is no window manager under Xvfb, so all of this reads what the program itself
// asked for. Xlib stays inside the implementation.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/image.hpp"

namespace nuvo::e2e {

using WindowId = unsigned long;  // an X window id

struct Geometry {
  int x = 0;  // in root-window coordinates
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// WM_NORMAL_HINTS as far as the tests care: the minimum and maximum size, when given.
struct SizeHints {
  std::optional<Size> min;
  std::optional<Size> max;
};

class XConnection {
 public:
  [[nodiscard]] static std::expected<XConnection, std::string> open(const std::string& display);
  XConnection(XConnection&&) noexcept;
  XConnection& operator=(XConnection&&) noexcept;
  ~XConnection();

  Size root_size() const;

  // Waits until a top-level window that satisfies `match` is mapped (viewable, not
  // override-redirect), woken by the server's create/map/property events rather than a fixed
  // interval. Answers the first such window.
  [[nodiscard]] std::expected<WindowId, std::string> wait_for_window(
      const std::function<bool(WindowId)>& match, std::chrono::milliseconds timeout);
  [[nodiscard]] std::expected<WindowId, std::string> wait_for_window_of_pid(
      pid_t pid, std::chrono::milliseconds timeout);
  [[nodiscard]] std::expected<WindowId, std::string> wait_for_window_titled(
      const std::string& title, std::chrono::milliseconds timeout);

  // Waits until the window no longer exists (or is no longer mapped).
  [[nodiscard]] std::expected<void, std::string> wait_until_gone(WindowId window,
                                                                 std::chrono::milliseconds timeout);

  std::optional<pid_t> window_pid(WindowId window);
  // _NET_WM_NAME (UTF-8) when set, else WM_NAME.
  std::string title(WindowId window);
  // The same two separately, for tests that check both.
  std::optional<std::string> net_wm_name(WindowId window);
  std::optional<std::string> wm_name(WindowId window);
  bool exists(WindowId window);
  bool is_viewable(WindowId window);
  [[nodiscard]] std::expected<Geometry, std::string> geometry(WindowId window);
  // The decorations field of _MOTIF_WM_HINTS, when the property is set and its decorations flag
  // is on.
  std::optional<long> motif_decorations(WindowId window);
  SizeHints size_hints(WindowId window);

  // The client message a window manager sends when the user closes a window.
  [[nodiscard]] std::expected<void, std::string> send_delete_window(WindowId window);

  // The window's pixels as the server holds them (no compositor: what is on the screen).
  [[nodiscard]] std::expected<Image, std::string> capture(WindowId window);

  // Starts tracking drawing into the window (X Damage), then waits until something was drawn
  // since the previous call or `bound` has passed. Call it before each capture of a series; a
  // draw that lands during the capture wakes the next wait.
  void wait_for_damage(WindowId window, std::chrono::milliseconds bound);

 private:
  struct State;
  explicit XConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Polls `capture` until the picture is not one flat colour: the page has painted something.
// The optional crop picks the part of the window that the web view covers.
struct PaintedWindow {
  Image image;
  std::chrono::steady_clock::duration waited{};
  // The colours of the flat pictures seen before it, in order, each once per spell.
  std::vector<Rgb> flat_colours;
};
[[nodiscard]] std::expected<PaintedWindow, std::string> wait_until_painted(
    XConnection& x, WindowId window, std::chrono::milliseconds timeout,
    std::optional<Geometry> region = std::nullopt);

}  // namespace nuvo::e2e
