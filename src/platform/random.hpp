// The operating system's cryptographic random generator.
#pragma once

#include <cstdint>
#include <span>

namespace nuvo::platform {

// Fills `out` with random bytes. Like the system generator it wraps, it does not fail: a kernel
// without a usable generator ends the process with a message, since nothing here can go on
// safely without one.
void fill_random(std::span<std::uint8_t> out);

}  // namespace nuvo::platform
