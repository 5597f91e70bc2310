// The program's version as the build set it (NUVO_VERSION).
#pragma once

#include <string_view>

namespace nuvo {

// Defined alone in version.cpp, so that another program target can link the same libraries with
// a version of its own.
std::string_view program_version();

}  // namespace nuvo
