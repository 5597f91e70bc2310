// Facts about the operating system: platform, family, architecture, version, locale.
#pragma once

#include "shell/shell.hpp"

namespace nuvo::shell {

class OsFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "os"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

}  // namespace nuvo::shell
