/*
 * Reads the kernel release through uname and keeps its first three numbers, and counts the
 * processors in this process's affinity mask.
 */
#include "platform/system_info.hpp"

#include <sched.h>
#include <sys/utsname.h>

#include <charconv>
#include <cstdint>

namespace nuvo::platform {

std::string os_version_from_release(std::string_view release) {
  std::string version;
  const char* at = release.data();
  const char* const end = release.data() + release.size();
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (at == end || *at != '.') return "Unknown";
      ++at;
    }
    std::uint32_t number = 0;
    auto [next, error] = std::from_chars(at, end, number);
    // from_chars takes no sign or blank and fails past 32 bits; for "6.1.0-18-amd64" the parts
    // read 6, 1 and 0, and parsing stops at the '-'.
    if (error != std::errc() || next == at) return "Unknown";
    at = next;
    if (part > 0) version += '.';
    // Printing the parsed number drops leading zeros: "06" becomes "6".
    version += std::to_string(number);
  }
  return version;
}

std::string os_version() {
  utsname names{};
  if (::uname(&names) != 0) return "Unknown";
  return os_version_from_release(names.release);
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace nuvo::platform
