// The program's windows: minimise, close, move, maximise, and cheap queries.
#pragma once

#include "shell/shell.hpp"

namespace nuvo::shell {

class WindowFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "window"; }
  [[nodiscard]] std::string page_script() const override;  // the drag region
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

}  // namespace nuvo::shell
