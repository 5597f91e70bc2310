// How a met JSON value is named in the program's parse messages ("integer `5`", "string \"7\"").
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuvo {

// The words for the kinds a message names without their content; the readers that share this
// function came from different parsers and keep their own words.
struct JsonKindWords {
  std::string_view array;
  std::string_view object;
  std::string_view other;
};

// null, boolean `true`, integer `5`, floating point `1.5`, string "x" (invalid UTF-8 replaced),
// or the caller's word for an array, an object and anything else.
std::string describe_json(const nlohmann::json& value, const JsonKindWords& words);

}  // namespace nuvo
