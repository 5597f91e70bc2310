// The updater's page commands ("check", "download", "install", "download_and_install") are
// granted by the permission set but answered as not supported: the program's own update does
// not go through the page.
#pragma once

#include "shell/shell.hpp"

namespace nuvo::shell {

class UpdaterFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "updater"; }
};

}  // namespace nuvo::shell
