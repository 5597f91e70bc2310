#include "commands/news/news.hpp"

#include "commands/api/client.hpp"
#include "commands/api/device_headers.hpp"
#include "commands/api/envelope.hpp"
#include "commands/auth/auth.hpp"

namespace nuvo {

CommandResult get_news(AppHandle& app, const api::Endpoints& endpoints) {
  auto token = get_access_token();
  if (!token) return nlohmann::json::array();  // signed out: no news, and nothing is sent

  auto client = api::Client::create();
  if (!client) return std::unexpected(client.error());
  api::Request request = api::get(endpoints.api("/nuvo/news/get"));
  api::add_bearer(request, *token);
  api::add_device_headers(request, api::build_device_headers(app));

  auto reply = client->send(request);
  if (!reply) return std::unexpected(reply.error());
  // Whatever the status, the body is read as the news.
  auto body = api::read_json(*reply);
  if (!body) return std::unexpected(body.error());

  auto items = deserialize_news_items(api::ApiResponse::from(std::move(*body)).payload_or_null());
  if (!items) return std::unexpected(items.error());
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const auto& item : *items) answer.push_back(serialize_news_item(item));
  return answer;
}

CommandResult get_profile(const api::Endpoints& endpoints) {
  auto token = get_access_token();
  if (!token) return std::unexpected(std::string(kTokenNotFound));

  auto client = api::Client::create();
  if (!client) return std::unexpected(client.error());
  // The profile request carries the bearer token and nothing about the device.
  api::Request request = api::get(endpoints.api("/nuvo/profile/get"));
  api::add_bearer(request, *token);

  auto reply = client->send(request);
  if (!reply) return std::unexpected(reply.error());
  auto body = api::read_json(*reply);
  if (!body) return std::unexpected(body.error());

  auto response = api::ApiResponse::from(std::move(*body));
  if (!response.payload) return std::unexpected(std::string(kPayloadNotFound));
  return std::move(*response.payload);
}

}  // namespace nuvo
