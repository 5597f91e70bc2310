// The promise of the ZIP entry-name sanitiser, checked by the targets that reach it: the path it
// gives stays inside the folder it is joined to (relative, made only of plain names, none of them
// empty, "." or "..", or holding a separator or a NUL), and it keeps only what the name had, in
// the name's order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/zip.hpp"

namespace nuvo::fuzz {
namespace detail {

// Whether `part` stands in `name` (with "\" read as "/") at or after `from`, as one component;
// the first may also follow a drive prefix ("C:name").
inline bool component_after(std::string_view name, std::string_view part, std::size_t& from) {
  while (from <= name.size()) {
    const std::size_t at = name.find(part, from);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + part.size();
    const bool starts = at == 0 || name[at - 1] == '/' || (at == 2 && name[1] == ':');
    const bool ends = end == name.size() || name[end] == '/';
    from = at + 1;
    if (starts && ends) {
      from = end;
      return true;
    }
  }
  return false;
}

}  // namespace detail

inline void check_sanitized(std::string_view name) {
  const auto path = nuvo::platform::sanitized_entry_path(name);
  NUVO_FUZZ_CHECK(path.is_relative());
  NUVO_FUZZ_CHECK(!path.has_root_path());

  std::string normal(name.substr(0, name.find('\0')));
  for (char& c : normal)
    if (c == '\\') c = '/';
  std::size_t from = 0;
  for (const auto& component : path) {
    const std::string part = component.string();
    NUVO_FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    NUVO_FUZZ_CHECK(part.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
    NUVO_FUZZ_CHECK(detail::component_after(normal, part, from));
  }
}

}  // namespace nuvo::fuzz
