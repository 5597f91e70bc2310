// The reply envelope of the API and webhook hosts: one JSON value whose member "payload" carries
// the result.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/api/client.hpp"

namespace nuvo::api {

inline constexpr std::string_view kDecodeErrorPrefix = "error decoding response body: ";

// The body as JSON (objects keyed in byte order, a repeated key keeping its last value), or
// "error decoding response body: " and the JSON reader's message.
[[nodiscard]] std::expected<nlohmann::json, std::string> decode_json(std::string_view body);

// Reads the reply's whole body and decodes it: the client's text when the body cannot be read,
// the decode text when it is not JSON.
[[nodiscard]] std::expected<nlohmann::json, std::string> read_json(Reply& reply);

struct ApiResponse {
  // The member "payload"; none when the reply is not an object or has no such member.
  std::optional<nlohmann::json> payload;

  [[nodiscard]] static ApiResponse from(nlohmann::json reply);
  // A missing payload reads as JSON null.
  [[nodiscard]] nlohmann::json payload_or_null() const { return payload.value_or(nullptr); }
};

}  // namespace nuvo::api
