// The reading of a store file, fed any bytes. Besides not crashing (a file nested deep enough to
// exhaust the stack is the case that used to), anything but an object within the depth guard
// reads as an empty store, and what is read, written as the store writes its file, reads back
// the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/json_depth.hpp"
#include "shell/store_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nuvo::shell::StoreData read = nuvo::shell::parse_store_text(text);
  if (!nuvo::platform::json_depth_within(text)) NUVO_FUZZ_CHECK(read.empty());
  const std::string written = nuvo::shell::store_text(read);
  NUVO_FUZZ_CHECK(nuvo::shell::parse_store_text(written) == read);
  return 0;
}
