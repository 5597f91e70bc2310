// The engine-process slot: the one engine that the program tracks, shared by run_engine,
// stop_engine and engine_status; and the gate that engine starts pass, which the program's exit
// closes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "commands/engine/poison_mutex.hpp"
#include "platform/process.hpp"

namespace nuvo {

using EngineProcessSlot = PoisonMutex<std::optional<platform::ChildProcess>>;

// Empty at start, created on first use and never destroyed, so an engine still tracked at exit
// is not touched by static destruction.
EngineProcessSlot& engine_process();

// Engine starts under way: from just before the engine is started until it is in the slot (or
// the start has failed). Closing waits for those, so an engine started while the program exits
// is in the slot by the time the exit looks there, and refuses any later start.
class EngineStartGate {
 public:
  // Held by one start while it is under way.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    friend class EngineStartGate;
    explicit Pass(EngineStartGate& gate) : gate_(&gate) {}
    EngineStartGate* gate_;
  };

  // None once the gate is closed.
  [[nodiscard]] std::optional<Pass> enter();
  // Refuses later starts, then waits until every start under way has ended.
  void close();
  // Lets starts through again, for a run of the commands after an exit (tests).
  void reopen();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int under_way_ = 0;
  bool closed_ = false;
};

EngineStartGate& engine_start_gate();

}  // namespace nuvo
