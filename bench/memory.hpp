// Memory as the benchmarks count it: the proportional set size (PSS) of the program and of its
// web-engine helpers, so that pages shared between them (libraries, shared memory) count once in
// the sum instead of once per process.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "e2e/process.hpp"

namespace nuvo::bench {

// PSS of one process in KiB, or none when it is gone.
inline std::optional<long> pss_kib(pid_t pid) {
  auto text = e2e::read_proc_file(pid, "smaps_rollup");
  if (!text) return std::nullopt;
  const auto at = text->find("\nPss:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text->c_str() + at + 5, nullptr, 10);
}

// The program ("UI") and its web-engine helpers (Web, Network and, when there is one, GPU),
// found through the parent links; other descendants do not belong to the browser engine.
inline std::map<std::string, long> pss_by_process(pid_t program) {
  std::map<std::string, long> sizes;
  sizes["UI"] = pss_kib(program).value_or(0);
  for (pid_t pid : e2e::descendants(program)) {
    // The command names are cut to 15 characters: "WebKitWebProces", "WebKitNetworkPr".
    const std::string name = e2e::process_name(pid);
    if (!name.starts_with("WebKit")) continue;
    std::string kind = name.substr(6);
    for (const char* known : {"Web", "Network", "GPU"})
      if (kind.starts_with(known)) kind = known;
    sizes[kind] += pss_kib(pid).value_or(0);
  }
  return sizes;
}

inline long sum_of(const std::map<std::string, long>& sizes) {
  long sum = 0;
  for (const auto& [name, kib] : sizes) sum += kib;
  return sum;
}

// "UI 120, Web 95, Network 20 MiB"
inline std::string describe(const std::map<std::string, long>& sizes) {
  std::string text;
  for (const auto& [name, kib] : sizes) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%s %.0f", text.empty() ? "" : ", ", name.c_str(),
                  kib / 1024.0);
    text += part;
  }
  return text + " MiB";
}

}  // namespace nuvo::bench
