#include "commands/engine/engine_process.hpp"

namespace nuvo {

EngineProcessSlot& engine_process() {
  static auto* slot = new EngineProcessSlot();
  return *slot;
}

}  // namespace nuvo
