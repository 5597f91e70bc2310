/*
 * Backs the engine slot and the start gate with heap objects made on first use and never freed.
 * The gate counts starts under way under its mutex, and close() waits on ended_ until that count
 * drops to zero.
 */
#include "commands/engine/engine_process.hpp"

namespace nuvo {

EngineProcessSlot& engine_process() {
  static auto* slot = new EngineProcessSlot();
  return *slot;
}

EngineStartGate::Pass::~Pass() {
  if (gate_ == nullptr) return;
  std::lock_guard lock(gate_->mutex_);
  // The last pass to end wakes close().
  if (--gate_->under_way_ == 0) gate_->ended_.notify_all();
}

std::optional<EngineStartGate::Pass> EngineStartGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  ++under_way_;
  return Pass(*this);
}

void EngineStartGate::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  ended_.wait(lock, [this] { return under_way_ == 0; });
}

void EngineStartGate::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

EngineStartGate& engine_start_gate() {
  // Like the slot: never destroyed, so a start that outlives main still finds it.
  static auto* gate = new EngineStartGate();
  return *gate;
}

}  // namespace nuvo
