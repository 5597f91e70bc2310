// The multi-thread async runtime: a worker pool created on first use, and the hand-over of
// work to the main thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace nuvo::shell {

// Runs `task` on a worker thread of the shared pool, at once: the pool starts a new thread
// whenever every worker is busy (tasks that wait on a server for ever take none from the
// others), and a worker idle for a while ends, down to one per usable processor. Never blocks;
// tasks are not awaited. Fails with the system's text, and the task is dropped, only when no
// thread can be started for it.
[[nodiscard]] std::expected<void, std::string> spawn(std::function<void()> task);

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
