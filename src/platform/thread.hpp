// Threads with a chosen stack size.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace nuvo::platform {

// Runs `body` on a new thread named `name` whose stack is exactly `stack_size` bytes and waits
// for it to end. Fails with the OS error text when the thread cannot be started.
std::expected<void, std::string> run_on_thread_and_join(const std::string& name,
                                                        std::size_t stack_size,
                                                        std::function<void()> body);

}  // namespace nuvo::platform
