#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace nuvo::platform {

namespace {

// strerror_r comes in two flavours: the XSI one returns an int and fills the buffer, the GNU one
// returns the message (which may or may not be the buffer). Overloads pick whichever we got.
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* message_of(const char* result, const char* /*buffer*/) {
  return result;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* message = message_of(strerror_r(code, buffer, sizeof buffer), buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace nuvo::platform
