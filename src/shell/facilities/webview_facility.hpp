// Windows with a web view of their own, opened by the page, and queries on the web views.
#pragma once

#include "shell/shell.hpp"

namespace nuvo::shell {

class WebviewFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "webview"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

}  // namespace nuvo::shell
