// What the end-to-end tests of the program share: the test's name for its folders, and the logs
// of a failed test on standard error, so that CI output says why.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "e2e/rig.hpp"

namespace nuvo::e2e {

inline std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "_" + info->name();
}

// Prints every log of the rig (standard streams of the program, the driver, the bus, Xvfb).
inline void dump_logs(Rig& rig) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(rig.home().logs(), ec)) {
    const auto& path = entry.path();
    if (path.extension() == ".png") continue;
    std::string text = read_text(path);
    if (text.empty()) continue;
    if (text.size() > 8000) text = "...\n" + text.substr(text.size() - 8000);
    std::cerr << "----- " << path.filename().string() << " -----\n" << text << "\n";
  }
}

}  // namespace nuvo::e2e
