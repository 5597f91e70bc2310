// A facility whose commands the program grants but does not offer (images, menus, tray, ...):
// every call is answered as not supported.
#pragma once

#include <string>

#include "shell/shell.hpp"

namespace nuvo::shell {

class UnsupportedFacility : public Facility {
 public:
  explicit UnsupportedFacility(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace nuvo::shell
