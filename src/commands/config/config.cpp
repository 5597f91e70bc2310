#include "commands/config/config.hpp"

#include <cctype>

#include "commands/api/signed_request.hpp"
#include "commands/api/texts.hpp"
#include "utils/credentials.hpp"
#include "utils/failure.hpp"

namespace nuvo {

namespace {

constexpr std::string_view kConfigurePath = "/nuvo/configure/engine";
constexpr std::string_view kRunFlagsPath = "/webhook/run-flags";

// The configuration requests: the device headers go along, and the reply has the strict rule.
api::SignedRequest configure_request(AppHandle& app) {
  api::SignedRequest how;
  how.app = &app;
  how.reply = api::ReplyRule::strict();
  return how;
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
  api::SignedRequest how = configure_request(app);
  how.request = [&endpoints] {
    // Joined as it is: the client id is not encoded.
    return api::get(endpoints.api(std::string(kConfigurePath) + "?clientId=" + get_client_id()));
  };
  auto payload = api::send_signed(how);
  if (!payload) return fail(payload.error());
  if (!payload->is_object()) return fail(kMissingScheme);
  auto scheme = payload->find("scheme");
  if (scheme == payload->end()) return fail(kMissingScheme);
  auto config = payload->find("config");
  if (config == payload->end()) return fail(kMissingConfig);
  return ConfigData{indented_json(*scheme), indented_json(*config)};
}

CommandResult save_config(AppHandle& app, const nlohmann::json& config,
                          const api::Endpoints& endpoints) {
  api::SignedRequest how = configure_request(app);
  how.request = [&] {
    api::Request request = api::post(endpoints.api(kConfigurePath));
    api::set_json_body(request, {{"config", config}, {"clientId", get_client_id()}});
    return request;
  };
  how.reply.read_body = false;  // a 2xx reply is dropped unread
  return api::send_signed(how);
}

CommandResult run_flags(AppHandle& app, const api::Endpoints& endpoints) {
  api::SignedRequest how;
  how.request = [&endpoints] { return api::get(endpoints.webhook(kRunFlagsPath)); };
  how.app = &app;
  // The status is not looked at: the body is the answer either way.
  how.reply.json_prefix = api::kRuJsonParseErrorPrefix;
  how.reply.missing_payload = kRunFlagsMissingPayload;
  return api::send_signed(how);
}

}  // namespace nuvo
