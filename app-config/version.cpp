// Nothing else may live in this unit: a program target that brings its own copy of it (built with
// another NUVO_VERSION_TEXT) must be able to leave this one out of the link.
#include "version.hpp"

namespace nuvo {

std::string_view program_version() { return NUVO_VERSION_TEXT; }

}  // namespace nuvo
