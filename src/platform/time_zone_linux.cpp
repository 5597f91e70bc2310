#include "platform/time_zone.hpp"

#include <cstdlib>

namespace nuvo::platform {

void settle_time_zone() {
  // The same zone the C library uses for an unset TZ; the colon makes it a file name.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace nuvo::platform
