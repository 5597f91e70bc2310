// One request to the maker's API or webhook host, signed the way those servers expect, and its
// reply read by the rule that the calling command names. Every command that calls these servers
// goes through send_signed:
//
//   api::SignedRequest how;
//   how.request = [&] { return api::get(endpoints.api("/nuvo/hub/plugin/" + id + "/" + rel)); };
//   how.app = &app;                               // its device headers go along
//   how.reply.status_prefix = "Hub returned ";    // the 2xx rule, with its text
//   how.reply.json_prefix = "Hub JSON error: ";
//   how.reply.missing_payload = "Missing hub payload";
//   auto payload = api::send_signed(how);         // the payload, or one error text
//
// The steps, in their order:
//   1. The access token. None stored: the answer is `signed_out`; nothing is built or sent, and
//      the client id is not read (reading it creates the client-id file).
//   2. A fresh HTTP client (or the caller's `client`).
//   3. With `client_id_again`, the client id for the second "X-Client-Id".
//   4. `request()` makes the method, URL and body. It runs only now, after the token, so a URL or
//      body that holds the client id reads it only for a request that goes out; its failure is
//      the answer, with nothing sent.
//   5. "Authorization: Bearer " + the token.
//   6. The six device headers of `app`; without an app, none (the profile request).
//   7. The second "X-Client-Id".
//   8. Send, and wait for the reply's headers: a failure is the HTTP client's text.
//   9. The reply by `reply` (read_reply below).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/api/client.hpp"
#include "commands/api/texts.hpp"
#include "shell/app_handle.hpp"

namespace nuvo::api {

// How a reply is read, in this order.
struct ReplyRule {
  // Set: a status outside 200-299 fails with this text + the status text ("Server returned 404
  // Not Found") before the body is read. Unset: any status is read as a reply.
  std::optional<std::string> status_prefix;
  // False: the body is dropped unread and the answer is null (save_config, the plugin connect
  // callback).
  bool read_body = true;
  // Put before the HTTP client's text for a body that cannot be read or is not JSON ("error
  // decoding response body: " + the JSON reader's message). Empty: the text alone.
  std::string json_prefix;
  // Set: a reply that is not an object with a member "payload" fails with this text. Unset: such
  // a reply reads as a payload of null, for the command to judge.
  std::optional<std::string> missing_payload;

  // The rule of the configuration and plugin catalogue requests: the 2xx rule with "Server
  // returned ", "JSON parse error: " before a decode text, and "Missing payload".
  [[nodiscard]] static ReplyRule strict();
};

// The reply's "payload" by `rule` (or null, when the body is not read), or the first failure's
// text.
[[nodiscard]] std::expected<nlohmann::json, std::string> read_reply(Reply& reply,
                                                                    const ReplyRule& rule);

struct SignedRequest {
  // The request without its signature: method, URL, body (api::get, api::post, set_json_body).
  std::function<std::expected<Request, std::string>()> request;
  // The application whose device headers go along; null for the bearer token alone.
  AppHandle* app = nullptr;
  // "X-Client-Id" once more after the device headers, the client id read anew.
  bool client_id_again = false;
  // The answer when no token is stored: an error text, or a value such as an empty list.
  std::expected<nlohmann::json, std::string> signed_out =
      std::unexpected(std::string(kAccessTokenNotFound));
  ReplyRule reply;
  // A client of the caller's, for a command that sends more than one request over one client
  // (install_plugin's hub request and its archive); null: a fresh one for this request.
  Client* client = nullptr;
};

// Sends the request as the steps above say and answers its payload, or one error text.
[[nodiscard]] std::expected<nlohmann::json, std::string> send_signed(const SignedRequest& how);

}  // namespace nuvo::api
