// Native message boxes, for the page's window.alert and window.confirm and for the dialog
// commands, and native file choosers.
#pragma once

#include "shell/shell.hpp"

namespace nuvo::shell {

class DialogFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "dialog"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

}  // namespace nuvo::shell
