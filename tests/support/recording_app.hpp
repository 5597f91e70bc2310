// An application handle for in-process command tests: the built-in configuration and package,
// real key-value stores in a folder of the test's, every emitted event recorded, and stores that
// can be told not to open.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "shell/app_handle.hpp"
#include "shell/store.hpp"

namespace nuvo::test_support {

class RecordingApp final : public AppHandle {
 public:
  explicit RecordingApp(std::filesystem::path store_folder)
      : config_(app_config()), stores_([store_folder] {
          return std::expected<std::filesystem::path, std::string>(store_folder);
        }) {
    package_.name = config_.product_name;
    package_.version = built_in_version(config_.version).value();
  }

  void emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  [[nodiscard]] const AppPackage& package() const override { return package_; }
  [[nodiscard]] const AppConfig& config() const override { return config_; }
  std::expected<std::shared_ptr<shell::Store>, std::string> store(std::string_view file) override {
    if (store_error) return std::unexpected(*store_error);
    return stores_.open(file);
  }

  // Records the code and returns, so the test goes on after the call.
  void exit_immediately(int code) override { exit_codes.push_back(code); }

  // Every event as the page receives it: the name, then the payload's JSON text.
  [[nodiscard]] std::vector<std::string> event_texts() const {
    std::vector<std::string> texts;
    for (const auto& [name, payload] : events) texts.push_back(name + " " + payload.dump());
    return texts;
  }

  std::vector<std::pair<std::string, nlohmann::json>> events;
  // The codes exit_immediately was called with.
  std::vector<int> exit_codes;
  // When set, every store fails to open with this text.
  std::optional<std::string> store_error;

 private:
  AppConfig config_;
  AppPackage package_;
  shell::StoreCollection stores_;
};

}  // namespace nuvo::test_support
