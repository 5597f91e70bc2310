#pragma once

#include <string_view>

namespace nuvo::shell {

// The page-side end of the bridge, injected at document start into every page and frame:
// `window.__NUVO_IPC__` with invoke(command, args) -> Promise and the event channel.
std::string_view bridge_script();

}  // namespace nuvo::shell
