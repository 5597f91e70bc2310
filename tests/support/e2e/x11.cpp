/*
 * Gives end-to-end tests a view of an X server: find the top-level window a program maps, read its
 * pid, title, Motif decorations and size hints, find its root-relative geometry, ask it to close,
 * and grab its pixels. XConnection::State owns the Display and the atoms interned once in open,
 * and every request that may hit a vanished window goes through checked, which relies on the
 * process-wide handler recording the error code instead of exiting. The waits select events on the
 * root and on each window and sleep on the connection's socket, with a bounded poll as backstop.
 * wait_until_painted alternates capture with wait_for_damage, whose first call for a window only
 * starts tracking.
 */
#include "e2e/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

namespace nuvo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Xlib's default error handler ends the process; a window that vanishes between two requests is
// normal here (the program under test closes it), so errors are recorded and checked instead.
int last_x_error = 0;
// Returning 0 lets Xlib carry on; only the latest error code is kept, in one global shared by
// every connection.
int record_x_error(Display*, XErrorEvent* event) {
  last_x_error = event->error_code;
  return 0;
}

// Clamped at zero, so a deadline already passed by 5 ms gives 0 rather than -5, which both poll
// and the callers' zero test rely on.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Waits until the connection has an event queued or `wait` has passed.
void wait_for_events(Display* dpy, std::chrono::milliseconds wait) {
  // The flush pushes queued requests such as XSelectInput out before sleeping, and the XPending
  // test matters because events Xlib has already read into its own queue would never make the
  // socket readable.
  XFlush(dpy);
  if (XPending(dpy) > 0) return;
  pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
  poll(&pfd, 1, static_cast<int>(wait.count()));
}

}  // namespace

// Per-connection data behind XConnection; the damage fields follow at most one window at a time,
// the last one passed to wait_for_damage.
struct XConnection::State {
  Display* dpy = nullptr;
  Window root = 0;
  Atom net_wm_pid = 0;
  Atom net_wm_name = 0;
  Atom utf8_string = 0;
  Atom motif_wm_hints = 0;
  Atom wm_protocols = 0;
  Atom wm_delete_window = 0;
  // Stays -1 when the server lacks the Damage extension; wait_for_damage then falls back to
  // sleeping.
  int damage_event_base = -1;
  Damage damage = 0;
  Window damage_window = 0;

  // The damage object goes before the display; checked keeps an error from a window already
  // destroyed from reaching anything but the recorder.
  ~State() {
    if (!dpy) return;
    if (damage) checked([&] { XDamageDestroy(dpy, damage); });
    XCloseDisplay(dpy);
  }

  // Runs one request and reports whether the server answered it with an error.
  template <typename F>
  bool checked(F&& request) {
    // Replies arrive asynchronously, so the first sync drains errors from earlier requests before
    // the reset and the second waits for this request's own error, if any.
    XSync(dpy, False);
    last_x_error = 0;
    request();
    XSync(dpy, False);
    return last_x_error == 0;
  }

  // Reads up to 1 << 16 units of 32 bits; a missing property (actual_type None), a type mismatch
  // seen as failure, or an X error gives nullopt.
  std::optional<std::vector<unsigned char>> property(Window window, Atom name, Atom type,
                                                     int* format_out = nullptr,
                                                     unsigned long* items_out = nullptr) {
    Atom actual_type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int status = BadImplementation;
    if (!checked([&] {
          status = XGetWindowProperty(dpy, window, name, 0, 1 << 16, False, type, &actual_type,
                                      &format, &items, &after, &data);
        }) ||
        status != Success || actual_type == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    // Format-32 items come back as longs.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    // For example 3 format-32 items on a platform with 8-byte long make 24 bytes, while 10
    // format-8 items make 10 bytes.
    std::vector<unsigned char> bytes(data, data + items * unit);
    XFree(data);
    if (format_out) *format_out = format;
    if (items_out) *items_out = items;
    return bytes;
  }

  // nullopt here is how the rest of the file tells that a window no longer exists.
  std::optional<XWindowAttributes> attributes(Window window) {
    XWindowAttributes attrs{};
    Status ok = 0;
    if (!checked([&] { ok = XGetWindowAttributes(dpy, window, &attrs); }) || !ok)
      return std::nullopt;
    return attrs;
  }
};

XConnection::XConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
XConnection::XConnection(XConnection&&) noexcept = default;
XConnection& XConnection::operator=(XConnection&&) noexcept = default;
XConnection::~XConnection() = default;

std::expected<XConnection, std::string> XConnection::open(const std::string& display) {
  // The handler is installed before the display opens, so errors during setup are recorded too.
  XSetErrorHandler(record_x_error);
  auto state = std::make_unique<State>();
  state->dpy = XOpenDisplay(display.c_str());
  if (!state->dpy) return std::unexpected("cannot open X display " + display);
  state->root = DefaultRootWindow(state->dpy);
  state->net_wm_pid = XInternAtom(state->dpy, "_NET_WM_PID", False);
  state->net_wm_name = XInternAtom(state->dpy, "_NET_WM_NAME", False);
  state->utf8_string = XInternAtom(state->dpy, "UTF8_STRING", False);
  state->motif_wm_hints = XInternAtom(state->dpy, "_MOTIF_WM_HINTS", False);
  state->wm_protocols = XInternAtom(state->dpy, "WM_PROTOCOLS", False);
  state->wm_delete_window = XInternAtom(state->dpy, "WM_DELETE_WINDOW", False);
  int error_base = 0;
  if (!XDamageQueryExtension(state->dpy, &state->damage_event_base, &error_base)) {
    // Reset explicitly, since a failed query may leave the out-parameter unset.
    state->damage_event_base = -1;
  }
  // Creations and mappings of top-level windows wake the waits below.
  XSelectInput(state->dpy, state->root, SubstructureNotifyMask);
  // The sync makes the root selection take effect before the first tree walk, so a window created
  // afterwards still produces an event.
  XSync(state->dpy, False);
  return XConnection(std::move(state));
}

Size XConnection::root_size() const {
  const int screen = DefaultScreen(state_->dpy);
  return {DisplayWidth(state_->dpy, screen), DisplayHeight(state_->dpy, screen)};
}

// Each pass lists the root's children, subscribes to each one not seen before, and offers every
// viewable non-override-redirect child to match; an unmapped, vanished or popup window is skipped
// but may match on a later pass.
std::expected<WindowId, std::string> XConnection::wait_for_window(
    const std::function<bool(WindowId)>& match, std::chrono::milliseconds timeout) {
  Display* dpy = state_->dpy;
  const auto deadline = Clock::now() + timeout;
  std::vector<Window> watched;
  for (;;) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> tops;
    if (XQueryTree(dpy, state_->root, &root_return, &parent, &children, &count)) {
      tops.assign(children, children + count);
      if (children) XFree(children);
    }
    for (Window w : tops) {
      // Property changes (the pid and the title are set after creation) also wake us.
      if (std::find(watched.begin(), watched.end(), w) == watched.end()) {
        // checked, because the child may have been destroyed since the tree query; it is still
        // recorded as watched.
        state_->checked([&] { XSelectInput(dpy, w, PropertyChangeMask | StructureNotifyMask); });
        watched.push_back(w);
      }
      auto attrs = state_->attributes(w);
      if (!attrs || attrs->map_state != IsViewable || attrs->override_redirect) continue;
      if (match(w)) return w;
    }
    const auto left = left_until(deadline);
    if (left.count() == 0) {
      return std::unexpected("no matching mapped window after " + std::to_string(timeout.count()) +
                             " ms");
    }
    // The events only say "look again"; the bound on the wait is a safety net.
    wait_for_events(dpy, std::min(left, std::chrono::milliseconds(200)));
    // The drained events are discarded; they only served to end the wait early.
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
    }
  }
}

std::expected<WindowId, std::string> XConnection::wait_for_window_of_pid(
    pid_t pid, std::chrono::milliseconds timeout) {
  auto found = wait_for_window([&](WindowId w) { return window_pid(w) == pid; }, timeout);
  // The pid is put in front of the inner error text so the failure names what was looked for.
  if (!found) return std::unexpected("pid " + std::to_string(pid) + ": " + found.error());
  return found;
}

std::expected<WindowId, std::string> XConnection::wait_for_window_titled(
    const std::string& title_text, std::chrono::milliseconds timeout) {
  auto found = wait_for_window([&](WindowId w) { return title(w) == title_text; }, timeout);
  if (!found) return std::unexpected("title \"" + title_text + "\": " + found.error());
  return found;
}

std::expected<void, std::string> XConnection::wait_until_gone(WindowId window,
                                                              std::chrono::milliseconds timeout) {
  Display* dpy = state_->dpy;
  // Subscribing to the window's structure events lets an unmap or destroy wake the wait instead of
  // the 200 ms bound.
  state_->checked([&] { XSelectInput(dpy, window, StructureNotifyMask | PropertyChangeMask); });
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so a window already gone succeeds even with a zero timeout.
    if (!exists(window) || !is_viewable(window)) return {};
    const auto left = left_until(deadline);
    if (left.count() == 0) {
      return std::unexpected("window still mapped after " + std::to_string(timeout.count()) +
                             " ms");
    }
    wait_for_events(dpy, std::min(left, std::chrono::milliseconds(200)));
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
    }
  }
}

std::optional<pid_t> XConnection::window_pid(WindowId window) {
  int format = 0;
  unsigned long items = 0;
  auto bytes = state_->property(window, state_->net_wm_pid, XA_CARDINAL, &format, &items);
  // Format 32 means the first item is a long in memory, so a full long is copied and then narrowed
  // to pid_t.
  if (!bytes || format != 32 || items < 1) return std::nullopt;
  long value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return static_cast<pid_t>(value);
}

std::optional<std::string> XConnection::net_wm_name(WindowId window) {
  // Only a property of type UTF8_STRING counts here; any other type reads as absent.
  auto bytes = state_->property(window, state_->net_wm_name, state_->utf8_string);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> XConnection::wm_name(WindowId window) {
  auto bytes = state_->property(window, XA_WM_NAME, AnyPropertyType);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Falls back to WM_NAME of any type, and to an empty string when neither property is set.
std::string XConnection::title(WindowId window) {
  if (auto name = net_wm_name(window)) return *name;
  return wm_name(window).value_or("");
}

bool XConnection::exists(WindowId window) { return state_->attributes(window).has_value(); }

bool XConnection::is_viewable(WindowId window) {
  auto attrs = state_->attributes(window);
  return attrs && attrs->map_state == IsViewable;
}

// The origin is translated to root coordinates, so x and y stay absolute even when a window
// manager has reparented the window into a frame; width and height come from the attributes and
// exclude the border.
std::expected<Geometry, std::string> XConnection::geometry(WindowId window) {
  auto attrs = state_->attributes(window);
  if (!attrs) return std::unexpected("window " + std::to_string(window) + " does not exist");
  int x = 0, y = 0;
  Window child = 0;
  Bool same_screen = False;
  if (!state_->checked([&] {
        same_screen =
            XTranslateCoordinates(state_->dpy, window, state_->root, 0, 0, &x, &y, &child);
      }) ||
      !same_screen) {
    return std::unexpected("cannot translate the window's origin to the root");
  }
  return Geometry{x, y, attrs->width, attrs->height};
}

std::optional<long> XConnection::motif_decorations(WindowId window) {
  int format = 0;
  unsigned long items = 0;
  auto bytes = state_->property(window, state_->motif_wm_hints, AnyPropertyType, &format, &items);
  // flags, functions, decorations, input mode, status
  if (!bytes || format != 32 || items < 3) return std::nullopt;
  long fields[3];
  std::memcpy(fields, bytes->data(), sizeof fields);
  constexpr long kDecorationsFlag = 1L << 1;
  // The decorations field counts only when its flag bit is set; for example flags 2 with
  // decorations 0 gives 0, meaning undecorated, while flags 0 gives nullopt, meaning no hint.
  if (!(fields[0] & kDecorationsFlag)) return std::nullopt;
  return fields[2];
}

SizeHints XConnection::size_hints(WindowId window) {
  SizeHints result;
  XSizeHints hints{};
  long supplied = 0;
  Status ok = 0;
  // An error or missing WM_NORMAL_HINTS yields both bounds empty; each bound is filled only when
  // its flag is present.
  if (!state_->checked([&] { ok = XGetWMNormalHints(state_->dpy, window, &hints, &supplied); }) ||
      !ok) {
    return result;
  }
  if (hints.flags & PMinSize) result.min = Size{hints.min_width, hints.min_height};
  if (hints.flags & PMaxSize) result.max = Size{hints.max_width, hints.max_height};
  return result;
}

std::expected<void, std::string> XConnection::send_delete_window(WindowId window) {
  Display* dpy = state_->dpy;
  Atom* protocols = nullptr;
  int count = 0;
  bool supported = false;
  if (XGetWMProtocols(dpy, window, &protocols, &count)) {
    supported =
        std::find(protocols, protocols + count, state_->wm_delete_window) != protocols + count;
    XFree(protocols);
  }
  // A client not listing the protocol would ignore the message, so this fails early instead of
  // letting a later wait_until_gone time out.
  if (!supported) return std::unexpected("the window does not take part in WM_DELETE_WINDOW");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = state_->wm_protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(state_->wm_delete_window);
  event.xclient.data.l[1] = CurrentTime;
  Status sent = 0;
  // Sent straight to the window with an empty event mask, which delivers it to the client that
  // created the window.
  if (!state_->checked([&] { sent = XSendEvent(dpy, window, False, NoEventMask, &event); }) ||
      !sent) {
    return std::unexpected("cannot send WM_DELETE_WINDOW");
  }
  return {};
}

std::expected<Image, std::string> XConnection::capture(WindowId window) {
  auto attrs = state_->attributes(window);
  if (!attrs) return std::unexpected("window " + std::to_string(window) + " does not exist");
  // XGetImage fails on a window that is not viewable, so this gives a clearer error first.
  if (attrs->map_state != IsViewable) return std::unexpected("window is not viewable");
  XImage* ximage = nullptr;
  state_->checked([&] {
    ximage = XGetImage(state_->dpy, window, 0, 0, static_cast<unsigned>(attrs->width),
                       static_cast<unsigned>(attrs->height), AllPlanes, ZPixmap);
  });
  if (!ximage) return std::unexpected("XGetImage failed");

  Image image;
  image.width = ximage->width;
  image.height = ximage->height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  const unsigned long masks[3] = {ximage->red_mask, ximage->green_mask, ximage->blue_mask};
  int shifts[3], widths[3];
  for (int i = 0; i < 3; ++i) {
    // Shift and width come from each mask; a 16-bit red mask 0xf800 gives shift 11 and width 5, so
    // a value of 31 scales to 255 and 16 to 131.
    shifts[i] = masks[i] ? std::countr_zero(masks[i]) : 0;
    widths[i] = std::popcount(masks[i]);
  }
  auto channel = [&](unsigned long pixel, int i) -> std::uint8_t {
    if (!widths[i]) return 0;
    const unsigned long v = (pixel & masks[i]) >> shifts[i];
    const unsigned long top = (1UL << widths[i]) - 1;
    return static_cast<std::uint8_t>(v * 255 / top);
  };
  // The fast path covers 32-bit little-endian pixels with 8-bit channels, whose bytes lie in
  // memory as blue, green, red, padding.
  const bool fast = ximage->bits_per_pixel == 32 && ximage->byte_order == LSBFirst &&
                    masks[0] == 0xff0000 && masks[1] == 0xff00 && masks[2] == 0xff;
  for (int y = 0; y < image.height; ++y) {
    // Rows are addressed by bytes_per_line because they may be padded beyond width times pixel
    // size.
    const auto* row =
        reinterpret_cast<const std::uint8_t*>(ximage->data + y * ximage->bytes_per_line);
    for (int x = 0; x < image.width; ++x) {
      Rgb& out = image.pixels[static_cast<std::size_t>(y) * image.width + x];
      if (fast) {
        out = {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
      } else {
        const unsigned long pixel = XGetPixel(ximage, x, y);
        out = {channel(pixel, 0), channel(pixel, 1), channel(pixel, 2)};
      }
    }
  }
  XDestroyImage(ximage);
  return image;
}

void XConnection::wait_for_damage(WindowId window, std::chrono::milliseconds bound) {
  State& st = *state_;
  if (st.damage_event_base < 0) {
    // No Damage extension: fall back to a short poll.
    std::this_thread::sleep_for(std::min(bound, std::chrono::milliseconds(10)));
    return;
  }
  // Switching windows drops the old damage object; this call returns at once without waiting.
  if (st.damage_window != window) {
    if (st.damage) st.checked([&] { XDamageDestroy(st.dpy, st.damage); });
    st.damage = 0;
    st.checked([&] { st.damage = XDamageCreate(st.dpy, window, XDamageReportNonEmpty); });
    st.damage_window = window;
    // Fresh tracking starts empty: the caller captures right away, the next draw wakes us.
    return;
  }
  const auto deadline = Clock::now() + bound;
  for (;;) {
    bool drawn = false;
    while (XPending(st.dpy) > 0) {
      XEvent event;
      XNextEvent(st.dpy, &event);
      // Every queued event is drained, and any that is not a damage notice is discarded.
      if (event.type == st.damage_event_base + XDamageNotify) drawn = true;
    }
    if (drawn || left_until(deadline).count() == 0) break;
    wait_for_events(st.dpy, left_until(deadline));
  }
  // Empty the region again before the caller captures, so that a later draw reports anew.
  st.checked([&] { XDamageSubtract(st.dpy, st.damage, None, None); });
}

// Records each flat colour seen, in order, so a timeout or slow start can be diagnosed, along with
// the time until a painted image arrived.
std::expected<PaintedWindow, std::string> wait_until_painted(XConnection& x, WindowId window,
                                                             std::chrono::milliseconds timeout,
                                                             std::optional<Geometry> region) {
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  std::string last_error = "nothing captured";
  std::vector<Rgb> flat_colours;
  // With a zero bound, an already tracked window just has its events drained and its region
  // cleared; a new window only has tracking started.
  x.wait_for_damage(window, std::chrono::milliseconds(0));  // start tracking before the first look
  for (;;) {
    auto image = x.capture(window);
    if (image) {
      // The crop comes before the flatness test, so only the region decides whether the window
      // counts as painted.
      if (region) *image = image->crop(region->x, region->y, region->width, region->height);
      if (!is_one_flat_colour(*image))
        return PaintedWindow{std::move(*image), Clock::now() - start, std::move(flat_colours)};
      // Only changes are kept: black, black, white records black and white, while black, white,
      // black records three entries.
      if (!image->pixels.empty() &&
          (flat_colours.empty() || flat_colours.back() != image->pixels.front()))
        flat_colours.push_back(image->pixels.front());
      last_error = "still one flat colour";
    } else {
      last_error = image.error();
    }
    // The deadline is tested after a capture, so even a zero timeout makes one attempt.
    if (Clock::now() >= deadline) {
      return std::unexpected("window not painted after " + std::to_string(timeout.count()) +
                             " ms: " + last_error);
    }
    // Capped at 100 ms so capturing resumes even when no damage notice arrives.
    x.wait_for_damage(window, std::min(left_until(deadline), std::chrono::milliseconds(100)));
  }
}

}  // namespace nuvo::e2e
