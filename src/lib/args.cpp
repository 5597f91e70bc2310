/*
 * Builds the texts used to report command arguments that cannot be accepted: describe_json_value
 * names a JSON value's kind, and invalid_args puts the key, command and cause into a single
 * message.
 */
#include "lib/args.hpp"

namespace nuvo {

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::number_integer:
    case T::number_unsigned:
      return "integer `" + value.dump() + "`";
    case T::number_float:
      return "floating point `" + value.dump() + "`";
    case T::string:
      // dump() keeps the JSON quotes and escapes, e.g. string "abc".
      return "string " + value.dump();
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    // Covers the JSON types not listed, such as binary and discarded values.
    default:
      return "value";
  }
}

// For example ("path", "open", "expected a string") gives "invalid args `path` for command `open`:
// expected a string".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

}  // namespace nuvo
