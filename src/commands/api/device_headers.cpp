/*
 * Builds the six device headers for one request and appends them to it. build_device_headers
 * gathers each value anew, reading the engine version from the app's engine store, then shuffles
 * the set with a generator seeded from platform random bytes. add_device_headers copies the pairs
 * onto a request in that shuffled order.
 */
#include "commands/api/device_headers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

#include "commands/api/texts.hpp"
#include "platform/random.hpp"
#include "platform/system_info.hpp"
#include "utils/credentials.hpp"

namespace nuvo::api {

namespace {

std::string engine_version(AppHandle& app) {
  auto store = app.store(kEngineStoreFile);
  if (!store || !*store) return kEngineNotInstalled;  // a store error is not the server's business
  auto version = (*store)->get("version");
  // A version stored as a number or any other non-string falls back to kEngineNotInstalled, just
  // as a missing one does.
  if (version && version->is_string()) return version->get<std::string>();
  return kEngineNotInstalled;
}

std::mt19937_64 fresh_shuffler() {
  std::array<std::uint8_t, 8> seed{};
  platform::fill_random(seed);
  std::uint64_t value = 0;
  // Packs the eight random bytes into the 64-bit seed, the first byte highest, so each set's order
  // is drawn anew.
  for (auto byte : seed) value = (value << 8) | byte;
  return std::mt19937_64(value);
}

}  // namespace

DeviceHeaders build_device_headers(AppHandle& app) {
  DeviceHeaders headers;
  headers.reserve(6);
  headers.emplace_back("X-Device-OS", std::string(platform::kTarget.os));
  headers.emplace_back("X-Client-Id", get_client_id());
  headers.emplace_back("X-Device-OS-Version", platform::os_version());
  headers.emplace_back("X-Device-Arch", std::string(platform::kTarget.arch));
  headers.emplace_back("X-Current-Engine-Version", engine_version(app));
  headers.emplace_back("X-App-Version", app.config().version);
  auto shuffler = fresh_shuffler();
  std::shuffle(headers.begin(), headers.end(), shuffler);
  return headers;
}

void add_device_headers(Request& request, const DeviceHeaders& headers) {
  for (const auto& [name, value] : headers) request.headers.push_back({name, value});
}

}  // namespace nuvo::api
