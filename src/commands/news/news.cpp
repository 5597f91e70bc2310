#include "commands/news/news.hpp"

#include "commands/api/signed_request.hpp"

namespace nuvo {

CommandResult get_news(AppHandle& app, const api::Endpoints& endpoints) {
  api::SignedRequest how;
  how.request = [&endpoints] { return api::get(endpoints.api("/nuvo/news/get")); };
  how.app = &app;
  // Signed out: no news, and nothing is sent.
  how.signed_out = nlohmann::json::array();
  // Whatever the status, the body is read as the news; a missing payload reads as null.
  auto payload = api::send_signed(how);
  if (!payload) return std::unexpected(payload.error());

  auto items = deserialize_news_items(*payload);
  if (!items) return std::unexpected(items.error());
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const auto& item : *items) answer.push_back(serialize_news_item(item));
  return answer;
}

CommandResult get_profile(const api::Endpoints& endpoints) {
  api::SignedRequest how;
  how.request = [&endpoints] { return api::get(endpoints.api("/nuvo/profile/get")); };
  // No app: the profile request carries the bearer token and nothing about the device.
  how.signed_out = std::unexpected(std::string(kTokenNotFound));
  how.reply.missing_payload = kPayloadNotFound;
  return api::send_signed(how);
}

}  // namespace nuvo
