// The ZIP entry-name sanitiser, fed any name (see zip_name_check.hpp for what it must keep to).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zip_name_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nuvo::fuzz::check_sanitized(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
