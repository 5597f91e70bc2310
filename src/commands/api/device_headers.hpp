// The six headers that tell the servers about this machine, this installation and its engine.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commands/api/client.hpp"
#include "shell/app_handle.hpp"

namespace nuvo::api {

// Header name -> value. Each set is built afresh for one request, and its order is drawn at random
// for every set: the order on the wire carries no meaning, and a server may rely only on each name
// being there.
using DeviceHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kEngineNotInstalled = "NotInstalled";

// X-Device-OS, X-Client-Id (read anew), X-Device-OS-Version, X-Device-Arch,
// X-Current-Engine-Version (the engine store's "version" when it is a JSON string, else
// "NotInstalled") and X-App-Version. Never fails: a value that cannot be found falls back.
[[nodiscard]] DeviceHeaders build_device_headers(AppHandle& app);

// Adds each pair to `request`, in the set's order.
void add_device_headers(Request& request, const DeviceHeaders& headers);

}  // namespace nuvo::api
