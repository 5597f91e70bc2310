// Where the maker's servers are: the build's settings, or what a test hands in.
#pragma once

#include <string>
#include <string_view>

#include "build_settings.hpp"

namespace nuvo::api {

struct Endpoints {
  std::string api_base{settings::api_base};          // "https://host[:port]", no trailing slash
  std::string webhook_base{settings::webhook_base};  // likewise

  [[nodiscard]] std::string api(std::string_view path) const {
    return api_base + std::string(path);
  }
  [[nodiscard]] std::string webhook(std::string_view path) const {
    return webhook_base + std::string(path);
  }
};

}  // namespace nuvo::api
