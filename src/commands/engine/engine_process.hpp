// The engine-process slot: the one engine that the program tracks, shared by run_engine,
// stop_engine and engine_status.
#pragma once

#include <optional>

#include "commands/engine/poison_mutex.hpp"
#include "platform/process.hpp"

namespace nuvo {

using EngineProcessSlot = PoisonMutex<std::optional<platform::ChildProcess>>;

// Empty at start, created on first use and never destroyed, so an engine still tracked at exit
// is not touched by static destruction.
EngineProcessSlot& engine_process();

}  // namespace nuvo
