// The text of a store file: how the store reads one and how it writes one. Plain C++, no I/O.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuvo::shell {

using StoreData = std::map<std::string, nlohmann::json, std::less<>>;

// The members of the file's object; empty for anything else (not JSON, not an object, nested
// deeper than the JSON depth guard allows), which is the rule for a file that cannot be read.
[[nodiscard]] StoreData parse_store_text(std::string_view text);

// The text a store file is written with: one object, two spaces per level.
[[nodiscard]] std::string store_text(const StoreData& data);

}  // namespace nuvo::shell
