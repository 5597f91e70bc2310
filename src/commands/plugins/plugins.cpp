#include "commands/plugins/plugins.hpp"

#include <optional>

#include "commands/api/client.hpp"
#include "commands/api/device_headers.hpp"
#include "commands/api/envelope.hpp"
#include "commands/api/status.hpp"
#include "commands/auth/auth.hpp"
#include "commands/config/config.hpp"

namespace nuvo {
namespace {

std::optional<std::string_view> store_path(std::string_view store_type) {
  if (store_type == "installed") return "/nuvo/plugins/installed";
  if (store_type == "marketplace") return "/nuvo/plugins/marketplace";
  if (store_type == "installed_local") return "/nuvo/plugins/installed/local";
  return std::nullopt;
}

std::unexpected<std::string> fail(std::string_view prefix, std::string_view text = {}) {
  return std::unexpected(std::string(prefix) + std::string(text));
}

}  // namespace

std::expected<nlohmann::json, std::string> fetch_plugins(AppHandle& app,
                                                         std::string_view store_type,
                                                         const api::Endpoints& endpoints) {
  auto token = get_access_token();
  // Signed out, the lists are simply empty.
  if (!token) return nlohmann::json::array();

  auto client = api::Client::create();
  if (!client) return fail(client.error());
  const std::string client_id = get_client_id();
  const auto path = store_path(store_type);
  if (!path) return fail(kUnknownStoreTypePrefix, store_type);

  api::Request request = api::get(endpoints.api(*path));
  api::add_bearer(request, *token);
  api::add_device_headers(request, api::build_device_headers(app));
  // The list requests name the client twice: once among the device headers, once on their own.
  request.headers.push_back({"X-Client-Id", client_id});

  auto reply = client->send(request);
  if (!reply) return fail(reply.error());
  if (!api::is_success(reply->status()))
    return fail(kServerReturnedPrefix, api::status_text(reply->status()));
  auto body = api::read_json(*reply);
  if (!body) return fail(kJsonParseErrorPrefix, body.error());
  auto payload = api::ApiResponse::from(std::move(*body)).payload;
  if (!payload) return fail(kMissingPayload);
  return std::move(*payload);
}

}  // namespace nuvo
