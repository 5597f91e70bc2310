// Opens URLs in the default handler (within the opener scope) and reveals files.
#pragma once

#include "shell/shell.hpp"

namespace nuvo::shell {

class OpenerFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "opener"; }
  [[nodiscard]] std::string page_script() const override;
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

}  // namespace nuvo::shell
