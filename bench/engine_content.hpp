// The benchmarks' stand-in for an engine program's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace nuvo::bench {

// Engine-like content: blocks of random bytes (code and data that do not compress) between blocks
// of a small alphabet (tables and text that do), so deflate shrinks it to about four fifths.
inline std::string engine_content(std::size_t size, std::uint64_t seed = 20240611) {
  std::string content(size, '\0');
  std::mt19937_64 random(seed);
  constexpr std::size_t kBlock = 64 << 10;
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = random();
    const bool text = (at / kBlock) % 2 == 1;
    for (std::size_t i = 0; i < 8 && at + i < size; ++i) {
      const auto byte = static_cast<unsigned char>(word >> (8 * i));
      content[at + i] = text ? static_cast<char>('a' + (byte & 0x0F)) : static_cast<char>(byte);
    }
  }
  return content;
}

}  // namespace nuvo::bench
