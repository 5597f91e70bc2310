// What the end-to-end tests of the program share: the test's name for its folders, and the logs
// of a failed test on standard error, so that CI output says why.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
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

// The program's data folder in the rig's home.
inline std::filesystem::path data_dir(Rig& rig) {
  return rig.home().data_home() / "Vantoro" / "Nuvo";
}

// Signs in as an earlier version left it: a clear-text token file.
inline void write_clear_token(Rig& rig, const std::string& token) {
  std::filesystem::create_directories(data_dir(rig));
  std::ofstream(data_dir(rig) / ".access") << token;
}

// Starts the program through the rig's driver and waits until its page has rendered the frame.
inline std::expected<WebDriverSession, std::string> open_main_page(Rig& rig) {
  auto session = rig.new_session({NUVO_BINARY, {}});
  if (!session) return std::unexpected(session.error());
  // The page renders its content by script once loaded.
  auto frame = session->wait_for_element("#root [data-testid='frame']", std::chrono::seconds(30));
  if (!frame) return std::unexpected("the page frame never appeared: " + frame.error());
  return std::move(*session);
}

// Calls a command from the session's page through the bridge. Answers {"answer": value} (null for
// undefined), {"rejected": error text}, or {"driver": what failed} when the driver got no answer.
inline nlohmann::json invoke_from_page(WebDriverSession& session, const std::string& command,
                                       const nlohmann::json& args = nlohmann::json::object()) {
  auto result = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__NUVO_IPC__.invoke(arguments[0], arguments[1])
      .then((v) => done({answer: v === undefined ? null : v}), (e) => done({rejected: String(e)}));
  )JS",
                                      nlohmann::json::array({command, args}));
  if (!result) return nlohmann::json({{"driver", result.error()}});
  return *result;
}

}  // namespace nuvo::e2e
