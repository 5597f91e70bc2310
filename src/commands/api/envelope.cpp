/*
 * Turns reply bodies into JSON and unwraps the envelope. read_json reads the whole body through
 * Reply::text and hands it to decode_json, which refuses text nested deeper than
 * platform::kMaxJsonDepth before parsing and turns parse exceptions into error texts.
 * ApiResponse::from then takes the payload member out of the decoded value.
 */
#include "commands/api/envelope.hpp"

#include <string>

#include "platform/json_depth.hpp"

namespace nuvo::api {

std::expected<nlohmann::json, std::string> decode_json(std::string_view body) {
  if (!platform::json_depth_within(body))
    return std::unexpected(std::string(kDecodeErrorPrefix) + "nesting deeper than " +
                           std::to_string(platform::kMaxJsonDepth) + " levels");
  // The reader's exception ends here; nothing above sees one.
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(kDecodeErrorPrefix) + error.what());
  }
}

std::expected<nlohmann::json, std::string> read_json(Reply& reply) {
  auto body = reply.text();
  if (!body) return std::unexpected(body.error());
  return decode_json(*body);
}

ApiResponse ApiResponse::from(nlohmann::json reply) {
  ApiResponse response;
  if (reply.is_object()) {
    auto it = reply.find("payload");
    // Moving the member out is harmless because `reply` is this function's own copy.
    if (it != reply.end()) response.payload = std::move(*it);
  }
  return response;
}

}  // namespace nuvo::api
