// How an operating-system error is shown to the user.
#pragma once

#include <string>

namespace nuvo::platform {

// The system's message for `code`, then " (os error ", the code in decimal and ")".
[[nodiscard]] std::string os_error_text(int code);

// os_error_text of the calling thread's errno; call it right after the failing system call.
[[nodiscard]] std::string last_os_error_text();

}  // namespace nuvo::platform
