// The engine process: run, stop, status, installed check.
#pragma once

#include "shell/app_handle.hpp"

namespace nuvo {

// Stops the running engine's whole process tree and waits for it; synchronous.
CommandResult stop_engine();

}  // namespace nuvo
