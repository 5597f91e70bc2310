// The texts and names that more than one command area uses, kept once here in the request layer
// below them, where the areas and the signed request (signed_request.hpp) both see them. A text
// that only one area says stays in that area.
#pragma once

#include <string_view>

namespace nuvo::api {

// ---- error texts of the server-calling commands

// A command that must have a token finds none (configuration, engine install, plugins).
inline constexpr std::string_view kAccessTokenNotFound = "Access token not found";
// Put before the status text ("404 Not Found") by the requests with the 2xx rule.
inline constexpr std::string_view kServerReturnedPrefix = "Server returned ";
// Put before the decode text of a reply body that is not JSON: the English commands' form
// (configuration, plugin lists and details) and the Russian one (run flags, the engine hub).
inline constexpr std::string_view kJsonParseErrorPrefix = "JSON parse error: ";
inline constexpr std::string_view kRuJsonParseErrorPrefix = "Ошибка парсинга JSON: ";
// A reply without the member "payload" (configuration, plugin lists and details).
inline constexpr std::string_view kMissingPayload = "Missing payload";

// ---- names

// The engine store: written by the engine install, read by the engine commands and by the device
// headers ("X-Current-Engine-Version").
inline constexpr std::string_view kEngineStoreFile = "engine.json";

}  // namespace nuvo::api
