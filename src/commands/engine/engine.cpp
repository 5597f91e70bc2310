#include "commands/engine/engine.hpp"

namespace nuvo {
namespace {

inline constexpr const char* kEngineNotRunning = "Engine не запущен";

}  // namespace

CommandResult stop_engine() {
  // No engine can be started yet, so the engine-process slot is always empty.
  return nlohmann::json(kEngineNotRunning);
}

}  // namespace nuvo
