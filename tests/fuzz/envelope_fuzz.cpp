// The reply envelope, fed any body: the nesting guard, the JSON reader and the "payload" member.
// Besides not crashing or throwing, a body decodes exactly when it is JSON within the nesting
// limit, a decoded value is never deeper than the limit (the printer and the decoders above
// recurse), and it prints and reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/api/envelope.hpp"
#include "fuzz_check.hpp"
#include "platform/json_depth.hpp"

// Stand-in for what envelope.cpp references outside the decoder: the body of a live reply.
namespace nuvo::api {
std::expected<std::string, std::string> Reply::text() { std::abort(); }
}  // namespace nuvo::api

namespace {

using nlohmann::json;

// Levels of arrays and objects, counted without recursion.
std::size_t depth_of(const json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    ++depth;
    if (depth > deepest) deepest = depth;
    for (const auto& element : *value) pending.emplace_back(&element, depth);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto decoded = nuvo::api::decode_json(body);

  const bool expected_ok = nuvo::platform::json_depth_within(body) && json::accept(body);
  NUVO_FUZZ_CHECK(decoded.has_value() == expected_ok);
  if (!decoded) {
    NUVO_FUZZ_CHECK(decoded.error().starts_with(nuvo::api::kDecodeErrorPrefix));
    return 0;
  }

  NUVO_FUZZ_CHECK(depth_of(*decoded) <= nuvo::platform::kMaxJsonDepth);
  const std::string printed = decoded->dump();
  auto again = nuvo::api::decode_json(printed);
  NUVO_FUZZ_CHECK(again && *again == *decoded);

  auto response = nuvo::api::ApiResponse::from(std::move(*decoded));
  const json payload = response.payload_or_null();
  NUVO_FUZZ_CHECK(response.payload.has_value() || payload.is_null());
  return 0;
}
