// Path arithmetic on texts.
#pragma once

#include "shell/shell.hpp"

namespace nuvo::shell {

class PathFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "path"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

}  // namespace nuvo::shell
