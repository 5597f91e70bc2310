// The window facility's page commands ("plugin:window|<name>"), listed once. The permission set
// makes its "allow-" and "deny-" permissions from this list, and the shell's window facility
// builds its handler table from it, so a name without a handler does not compile.
//
// NUVO_WINDOW_COMMANDS(X) calls X(name) for every command, in byte order of the names.
#pragma once

#include <string_view>

#define NUVO_WINDOW_COMMANDS(X) \
  X(available_monitors)         \
  X(close)                      \
  X(current_monitor)            \
  X(cursor_position)            \
  X(get_all_windows)            \
  X(inner_position)             \
  X(inner_size)                 \
  X(internal_toggle_maximize)   \
  X(is_always_on_top)           \
  X(is_closable)                \
  X(is_decorated)               \
  X(is_enabled)                 \
  X(is_focused)                 \
  X(is_fullscreen)              \
  X(is_maximizable)             \
  X(is_maximized)               \
  X(is_minimizable)             \
  X(is_minimized)               \
  X(is_resizable)               \
  X(is_visible)                 \
  X(maximize)                   \
  X(minimize)                   \
  X(monitor_from_point)         \
  X(outer_position)             \
  X(outer_size)                 \
  X(primary_monitor)            \
  X(scale_factor)               \
  X(start_dragging)             \
  X(theme)                      \
  X(title)                      \
  X(toggle_maximize)

namespace nuvo {

#define NUVO_WINDOW_COMMAND_NAME(name) #name,
inline constexpr std::string_view kWindowCommands[] = {
    NUVO_WINDOW_COMMANDS(NUVO_WINDOW_COMMAND_NAME)};
#undef NUVO_WINDOW_COMMAND_NAME

}  // namespace nuvo
