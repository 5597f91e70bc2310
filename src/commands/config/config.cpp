#include "commands/config/config.hpp"

#include <cctype>

#include "commands/api/client.hpp"
#include "commands/api/device_headers.hpp"
#include "commands/api/envelope.hpp"
#include "commands/api/status.hpp"
#include "commands/auth/auth.hpp"

namespace nuvo {

namespace {

constexpr std::string_view kConfigurePath = "/nuvo/configure/engine";
constexpr std::string_view kRunFlagsPath = "/webhook/run-flags";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

std::unexpected<std::string> fail(std::string_view prefix, std::string_view text) {
  return std::unexpected(std::string(prefix) + std::string(text));
}

api::Request signed_request(api::Request request, std::string_view token, AppHandle& app) {
  api::add_bearer(request, token);
  api::add_device_headers(request, api::build_device_headers(app));
  return request;
}

}  // namespace

namespace {

// Exponents in their shortest form: "1e+21" becomes "1e21", "1e-05" becomes "1e-5". Only number
// tokens are touched; strings are copied as they are.
std::string shortest_exponents(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out += c;
    if (in_string) {
      if (c == '\\' && i + 1 < text.size())
        out += text[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    const bool after_digit =
        i > 0 && (std::isdigit(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.');
    if ((c != 'e' && c != 'E') || !after_digit) continue;
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '-')
      out += text[j++];
    else if (j < text.size() && text[j] == '+')
      ++j;
    while (j + 1 < text.size() && text[j] == '0' &&
           std::isdigit(static_cast<unsigned char>(text[j + 1])))
      ++j;
    i = j - 1;
  }
  return out;
}

}  // namespace

std::string indented_json(const nlohmann::json& value) {
  return shortest_exponents(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::ordered_json serialize_config_data(const ConfigData& data) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schema"] = data.schema;
  out["config"] = data.config;
  return out;
}

std::expected<ConfigData, std::string> get_config_data(AppHandle& app,
                                                       const api::Endpoints& endpoints) {
  auto token = get_access_token();
  if (!token) return fail(kAccessTokenNotFound);
  // Joined as it is: the client id is not encoded.
  const std::string url =
      endpoints.api(std::string(kConfigurePath) + "?clientId=" + get_client_id());

  auto client = api::Client::create();
  if (!client) return fail(client.error());
  auto reply = client->send(signed_request(api::get(url), *token, app));
  if (!reply) return fail(reply.error());
  if (!api::is_success(reply->status()))
    return fail(kServerReturnedPrefix, api::status_text(reply->status()));

  auto body = api::read_json(*reply);
  if (!body) return fail(kJsonParseErrorPrefix, body.error());
  auto payload = api::ApiResponse::from(std::move(*body)).payload;
  if (!payload) return fail(kMissingPayload);
  if (!payload->is_object()) return fail(kMissingScheme);
  auto scheme = payload->find("scheme");
  if (scheme == payload->end()) return fail(kMissingScheme);
  auto config = payload->find("config");
  if (config == payload->end()) return fail(kMissingConfig);
  return ConfigData{indented_json(*scheme), indented_json(*config)};
}

CommandResult save_config(AppHandle& app, const nlohmann::json& config,
                          const api::Endpoints& endpoints) {
  auto token = get_access_token();
  if (!token) return fail(kAccessTokenNotFound);
  const nlohmann::json body = {{"config", config}, {"clientId", get_client_id()}};

  auto client = api::Client::create();
  if (!client) return fail(client.error());
  api::Request request = api::post(endpoints.api(kConfigurePath));
  api::set_json_body(request, body);
  auto reply = client->send(signed_request(std::move(request), *token, app));
  if (!reply) return fail(reply.error());
  if (!api::is_success(reply->status()))
    return fail(kServerReturnedPrefix, api::status_text(reply->status()));
  return nullptr;  // the reply is dropped unread
}

CommandResult run_flags(AppHandle& app, const api::Endpoints& endpoints) {
  auto token = get_access_token();
  if (!token) return fail(kAccessTokenNotFound);

  auto client = api::Client::create();
  if (!client) return fail(client.error());
  auto reply =
      client->send(signed_request(api::get(endpoints.webhook(kRunFlagsPath)), *token, app));
  if (!reply) return fail(reply.error());
  // The status is not looked at: the body is the answer either way.
  auto body = api::read_json(*reply);
  if (!body) return fail(kRunFlagsParseErrorPrefix, body.error());
  auto payload = api::ApiResponse::from(std::move(*body)).payload;
  if (!payload) return fail(kRunFlagsMissingPayload);
  return std::move(*payload);
}

}  // namespace nuvo
