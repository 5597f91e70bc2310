// Who this build is for and which system it runs on, as the servers are told.
#pragma once

#include <string>
#include <string_view>

namespace nuvo::platform {

enum class TargetOs { windows, linux_os };
enum class TargetArch { x86, x86_64, arm, aarch64, riscv64, unknown };

// The name a target's operating system goes by ("windows", "linux").
constexpr std::string_view target_os_name(TargetOs os) {
  switch (os) {
    case TargetOs::windows:
      return "windows";
    case TargetOs::linux_os:
      return "linux";
  }
  return "unknown";
}

// The name of a machine architecture ("x86_64", "aarch64", ...).
constexpr std::string_view target_arch_name(TargetArch arch) {
  switch (arch) {
    case TargetArch::x86:
      return "x86";
    case TargetArch::x86_64:
      return "x86_64";
    case TargetArch::arm:
      return "arm";
    case TargetArch::aarch64:
      return "aarch64";
    case TargetArch::riscv64:
      return "riscv64";
    case TargetArch::unknown:
      break;
  }
  return "unknown";
}

struct TargetIdentity {
  std::string_view os;
  std::string_view arch;
};

constexpr TargetIdentity target_identity(TargetOs os, TargetArch arch) {
  return {target_os_name(os), target_arch_name(arch)};
}

// The platform key of a target: its OS, "-" and its architecture ("linux-x86_64").
constexpr std::string platform_key(TargetIdentity identity) {
  std::string key(identity.os);
  key += '-';
  key += identity.arch;
  return key;
}

// What this program was built for. The one place that says so.
inline constexpr TargetOs kThisOs = TargetOs::linux_os;
inline constexpr TargetArch kThisArch =
#if defined(__x86_64__) || defined(_M_X64)
    TargetArch::x86_64;
#elif defined(__aarch64__) || defined(_M_ARM64)
    TargetArch::aarch64;
#elif defined(__i386__) || defined(_M_IX86)
    TargetArch::x86;
#elif defined(__arm__) || defined(_M_ARM)
    TargetArch::arm;
#elif defined(__riscv) && __riscv_xlen == 64
    TargetArch::riscv64;
#else
    TargetArch::unknown;
#endif
inline constexpr TargetIdentity kTarget = target_identity(kThisOs, kThisArch);

// The running system's version as three decimal numbers joined by dots ("6.1.0"), or "Unknown"
// when it cannot be read.
[[nodiscard]] std::string os_version();

// The first three numbers of a kernel release text ("6.1.0-18-amd64" gives "6.1.0"); "Unknown"
// when it does not start with three dot-separated numbers.
[[nodiscard]] std::string os_version_from_release(std::string_view release);

// The processors this process may run on (its CPU affinity, which taskset and container limits
// narrow), at least 1.
[[nodiscard]] unsigned usable_processors();

}  // namespace nuvo::platform
