// The table of the program's own commands and their dispatch.
#pragma once

#include <array>
#include <string_view>

#include "shell/shell.hpp"

namespace nuvo {

// Takes one page call of a program command: refuses callers other than the local page, runs a
// synchronous command at once or starts an asynchronous one's task. False when the name is not
// one of the program's commands.
bool dispatch_command(shell::Invoke& call);

// The origin under which the shell serves the embedded page.
inline constexpr std::string_view kLocalPageOrigin = "app://localhost";

}  // namespace nuvo
