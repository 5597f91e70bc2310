/*
 * Names a JSON value for parse messages by its type: scalars with their own text, and arrays,
 * objects and any other kind by the caller's words.
 */
#include "utils/json_text.hpp"

namespace nuvo {

std::string describe_json(const nlohmann::json& value, const JsonKindWords& words) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      // dump gives the number as JSON writes it, so 5 becomes integer `5`.
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      // The replace handler lets a string holding invalid UTF-8 be shown with U+FFFD instead of
      // throwing; dump adds the quotes, e.g. string "7".
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return std::string(words.array);
    case json::value_t::object:
      return std::string(words.object);
    default:
      return std::string(words.other);
  }
}

}  // namespace nuvo
