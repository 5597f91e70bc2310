/*
 * Records, under a lock, each variable the program set for itself and its value, so that
 * own_environment_entries lists only those still holding that value.
 */
#include "platform/own_environment.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace nuvo::platform {

namespace {

std::mutex g_lock;
std::vector<std::pair<std::string, std::string>> g_own;  // name, value as set

}  // namespace

bool set_own_variable(const std::string& name, const std::string& value) {
  if (std::getenv(name.c_str()) != nullptr) return false;
  if (::setenv(name.c_str(), value.c_str(), 0) != 0) return false;
  std::lock_guard lock(g_lock);
  // Drops an earlier record of the name, set before and removed since, so each name is listed
  // once.
  std::erase_if(g_own, [&](const auto& own) { return own.first == name; });
  g_own.emplace_back(name, value);
  return true;
}

std::vector<std::string> own_environment_entries() {
  std::lock_guard lock(g_lock);
  std::vector<std::string> entries;
  for (const auto& [name, value] : g_own) {
    const char* now = std::getenv(name.c_str());
    // A variable changed or unset since it was set is left out.
    if (now != nullptr && value == now) entries.push_back(name + "=" + value);
  }
  return entries;
}

}  // namespace nuvo::platform
