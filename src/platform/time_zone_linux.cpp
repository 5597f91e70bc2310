#include "platform/time_zone.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace nuvo::platform {

namespace {

// The same zone the C library uses for an unset TZ; the colon makes it a file name.
constexpr const char* kSystemZone = ":/etc/localtime";

std::atomic<bool> g_zone_is_ours{false};

}  // namespace

void settle_time_zone() {
  if (std::getenv("TZ") != nullptr) return;
  if (::setenv("TZ", kSystemZone, 0) == 0) g_zone_is_ours = true;
}

std::optional<std::string> own_time_zone_entry() {
  if (!g_zone_is_ours) return std::nullopt;
  const char* now = std::getenv("TZ");
  if (now == nullptr || std::strcmp(now, kSystemZone) != 0) return std::nullopt;
  return std::string("TZ=") + kSystemZone;
}

}  // namespace nuvo::platform
