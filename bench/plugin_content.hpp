// The benchmarks' stand-in for a plugin release: many small files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "archives/zip_builder.hpp"
#include "engine_content.hpp"

namespace nuvo::bench {

// A plugin archive of `count` small files (100 to 900 bytes, deflated), a hundred to a folder
// under "bench/": one progress event per entry when installed.
inline std::string plugin_archive(int count, std::uint64_t seed = 20240611) {
  std::mt19937_64 random(seed);
  std::vector<test_archives::ZipEntryDef> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "bench/dir-%03d/file-%05d.txt", i / 100, i);
    entries.push_back(test_archives::zip_entry(name, engine_content(100 + random() % 800, random()),
                                               test_archives::Method::deflate, 0100644));
  }
  const auto bytes = test_archives::build_zip(entries);
  return {bytes.begin(), bytes.end()};
}

}  // namespace nuvo::bench
