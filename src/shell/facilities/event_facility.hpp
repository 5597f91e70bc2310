// Application events for pages: listen, unlisten, emit. A core facility the builder always adds.
#pragma once

#include "shell/shell.hpp"

namespace nuvo::shell {

class EventFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "event"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

}  // namespace nuvo::shell
