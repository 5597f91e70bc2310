// The multi-thread async runtime: a worker pool created on first use, and the hand-over of
// work to the main thread.
#pragma once

#include <chrono>
#include <functional>

namespace nuvo::shell {

// Runs `task` on a worker thread of the shared pool. Never blocks; tasks are not awaited.
void spawn(std::function<void()> task);

// Runs `work` on the main thread: at once when called there, else queued to the main loop.
void run_on_main(std::function<void()> work);

// Queues `work` to the main loop, from any thread (the main thread too): it runs in a later turn,
// after the work queued before it.
void post_to_main(std::function<void()> work);

// True on the thread that runs the event loop.
[[nodiscard]] bool on_main_thread();

// Runs the main loop's pending work until `done` holds or `timeout` passes; true when done.
// For callers that own the main thread outside the shell's own loop (tests, tools).
bool run_main_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Marks the calling thread as the main thread (done once by the shell before the loop runs).
void mark_main_thread();

}  // namespace nuvo::shell
