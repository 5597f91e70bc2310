/*
 * Turns a path's native bytes into UTF-8 text for display.
 */
#include "commands/engine/display_path.hpp"

#include "utils/fs.hpp"

namespace nuvo {

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace nuvo
