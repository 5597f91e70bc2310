/*
 * Builds, signs and sends one API request, then reads its reply. send_signed takes the steps in a
 * fixed order: token, client, request, headers, send. It then hands the reply to read_reply, which
 * checks the status, the body and the payload in that order. Whichever check fails first gives the
 * one error text.
 */
#include "commands/api/signed_request.hpp"

#include <utility>

#include "commands/api/device_headers.hpp"
#include "commands/api/envelope.hpp"
#include "commands/api/status.hpp"
#include "utils/credentials.hpp"

namespace nuvo::api {

// read_body keeps its default true, so this rule always parses the body.
ReplyRule ReplyRule::strict() {
  return {.status_prefix = std::string(kServerReturnedPrefix),
          .json_prefix = std::string(kJsonParseErrorPrefix),
          .missing_payload = std::string(kMissingPayload)};
}

std::expected<nlohmann::json, std::string> read_reply(Reply& reply, const ReplyRule& rule) {
  // The status is judged before the body, so a failed status never has its body read.
  if (rule.status_prefix && !is_success(reply.status()))
    return std::unexpected(*rule.status_prefix + status_text(reply.status()));
  // The answer is the JSON null.
  if (!rule.read_body) return nullptr;
  auto body = read_json(reply);
  if (!body) return std::unexpected(rule.json_prefix + body.error());
  auto payload = ApiResponse::from(std::move(*body)).payload;
  if (!payload && rule.missing_payload) return std::unexpected(*rule.missing_payload);
  // With missing_payload unset, an absent payload comes back as null rather than an error.
  return std::move(payload).value_or(nullptr);
}

std::expected<nlohmann::json, std::string> send_signed(const SignedRequest& how) {
  const auto token = get_access_token();
  // signed_out is returned exactly as set, whether that is an error or a value such as an empty
  // list.
  if (!token) return how.signed_out;

  std::optional<Client> fresh;
  auto client = given_or_fresh(how.client, fresh);
  if (!client) return std::unexpected(client.error());
  std::optional<std::string> client_id_again;
  // This is read before request() runs.
  if (how.client_id_again) client_id_again = get_client_id();

  auto request = how.request();
  if (!request) return std::unexpected(request.error());
  add_bearer(*request, *token);
  if (how.app != nullptr) add_device_headers(*request, build_device_headers(*how.app));
  if (client_id_again) request->headers.push_back({"X-Client-Id", *client_id_again});

  auto reply = (*client)->send(*request);
  if (!reply) return std::unexpected(reply.error());
  return read_reply(*reply, how.reply);
}

}  // namespace nuvo::api
