// The progress events that the long operations (engine install, plugin install, self-update) send
// to every window on "manager:progress", for the page's progress panel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_handle.hpp"

namespace nuvo::api {

inline constexpr std::string_view kProgressEvent = "manager:progress";

// One event's payload. `progress` is the integer 0 or 100 on the events that start or end a
// step, a whole floating-point number on the per-chunk and per-entry events, and null when that
// number is not finite. The payload names no operation: events of two operations that run at once
// interleave.
struct ProgressPayload {
  std::string stage;  // "metadata", "hub", "download", "extract" or "install"
  nlohmann::json progress;
  std::string message;

  // The start (0) or the end (100) of a step.
  [[nodiscard]] static ProgressPayload step(std::string_view stage, int percent,
                                            std::string_view message);
  // A per-chunk or per-entry event; `percent` comes from `percentage`.
  [[nodiscard]] static ProgressPayload fraction(std::string_view stage, double percent,
                                                std::string_view message);
};

// {"message": ..., "progress": ..., "stage": ...}: the members in the byte order of their keys.
[[nodiscard]] nlohmann::json to_json(const ProgressPayload& payload);

// Sends the payload on "manager:progress"; an emission that fails is nobody's concern.
void emit_progress(AppHandle& app, const ProgressPayload& payload);

// `done` of `total` in percent, in double precision and rounded half away from zero: 1 of 8 is
// 13.0, 2 of 3 is 67.0. Not finite when `total` is 0.
[[nodiscard]] double percentage(std::uint64_t done, std::uint64_t total);

}  // namespace nuvo::api
