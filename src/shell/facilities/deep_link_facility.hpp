// Registers the configured URL schemes with the desktop for the current user.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace nuvo::shell {

class DeepLinkFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "deep-link"; }
  std::expected<void, std::string> setup(App& app) override;
  bool handle(App& app, std::string_view command, Invoke& call) override;
  // Registers every scheme of the configuration's desktop list, stopping at the first failure.
  std::expected<void, std::string> register_all();

 private:
  std::string identifier_;
  std::string display_name_;
  std::vector<std::string> schemes_;
};

}  // namespace nuvo::shell
