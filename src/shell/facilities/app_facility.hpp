// Application information: version, name, identifier, bundle type, the shell's version.
#pragma once

#include "shell/shell.hpp"

namespace nuvo::shell {

class AppInfoFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "app"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

}  // namespace nuvo::shell
