// One instance per user session: a second launch hands its arguments to the running instance,
// waits for it to handle them, and ends with exit code 0 inside the build step.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace nuvo::shell {

using SecondInstanceCallback =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

class SingleInstanceFacility : public Facility {
 public:
  explicit SingleInstanceFacility(SecondInstanceCallback callback)
      : callback_(std::move(callback)) {}
  [[nodiscard]] std::string_view name() const override { return "single-instance"; }
  std::expected<void, std::string> setup(App& app) override;

 private:
  SecondInstanceCallback callback_;
};

}  // namespace nuvo::shell
