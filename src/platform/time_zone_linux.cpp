#include "platform/time_zone.hpp"

#include "platform/own_environment.hpp"

namespace nuvo::platform {

void settle_time_zone() {
  // The same zone the C library uses for an unset TZ; the colon makes it a file name.
  (void)set_own_variable("TZ", ":/etc/localtime");
}

}  // namespace nuvo::platform
