#pragma once

#include <string>
#include <string_view>

namespace nuvo::shell {

// The page-side end of the bridge, injected at document start into every page and frame:
// `window.__NUVO_IPC__` with invoke(command, args) -> Promise, listen(event, handler) and the
// label of the window that holds the page.
std::string bridge_script(std::string_view window_label);

}  // namespace nuvo::shell
