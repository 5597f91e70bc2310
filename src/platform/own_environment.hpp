// Variables the program sets for itself: for its own libraries and the web view's processes,
// never for the programs it starts (the engine, an installer), which get the environment the
// program was given.
#pragma once

#include <string>
#include <vector>

namespace nuvo::platform {

// Sets NAME to VALUE unless the environment already names NAME (a user's own setting wins) and
// notes it as the program's own. Changes the environment: call it only before any thread starts.
// True when it set the variable.
bool set_own_variable(const std::string& name, const std::string& value);

// The "NAME=VALUE" entries that set_own_variable added and that still stand as added.
[[nodiscard]] std::vector<std::string> own_environment_entries();

}  // namespace nuvo::platform
