// The engine's configuration on the server (its form schema and current values) and the run
// flags the engine may be started with.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/api/endpoints.hpp"
#include "shell/app_handle.hpp"

namespace nuvo {

// Both members are indented JSON texts (indented_json).
struct ConfigData {
  std::string schema;  // the server's "scheme"
  std::string config;
  friend bool operator==(const ConfigData&, const ConfigData&) = default;
};

// The texts that other areas say too ("Access token not found", "Server returned ", ...) are in
// commands/api/texts.hpp.
inline constexpr std::string_view kMissingScheme = "Missing scheme";
inline constexpr std::string_view kMissingConfig = "Missing config";
inline constexpr std::string_view kRunFlagsMissingPayload =
    "Поле 'payload' отсутствует в ответе API";

// A JSON value as text: every member and element on a line of its own, two spaces per level,
// members in key order, {} and [] for empty ones, floating-point numbers in their shortest
// round-trip form, no line break at the end.
[[nodiscard]] std::string indented_json(const nlohmann::json& value);

// ConfigData for the page: {"schema": ..., "config": ...} in that order.
[[nodiscard]] nlohmann::ordered_json serialize_config_data(const ConfigData& data);

// Fetches the schema and the values for this client id. Also the operation run_engine calls; its
// error texts are the command's.
[[nodiscard]] std::expected<ConfigData, std::string> get_config_data(
    AppHandle& app, const api::Endpoints& endpoints = {});

// Sends the values the form produced, with the client id; answers null.
[[nodiscard]] CommandResult save_config(AppHandle& app, const nlohmann::json& config,
                                        const api::Endpoints& endpoints = {});

// The webhook's run flags payload, exactly as sent (null included).
[[nodiscard]] CommandResult run_flags(AppHandle& app, const api::Endpoints& endpoints = {});

}  // namespace nuvo
