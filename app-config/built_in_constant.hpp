#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace nuvo {

// A text of the program's own that does not parse: a defect of the build. It travels up as a value
// to the start-up, which turns it into its fatal exit (code 101).
struct BuiltInConstantError {
  std::string message;  // "a built-in <what> does not parse"
  friend bool operator==(const BuiltInConstantError&, const BuiltInConstantError&) = default;
};

// Prints what failed and `where` on standard error (the line a developer needs to find the
// constant) and gives the error to pass up.
BuiltInConstantError built_in_constant_error(std::string_view what, std::string_view text,
                                             std::source_location where);

}  // namespace nuvo
