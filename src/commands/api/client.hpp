// The HTTP client that every request of the program goes through: one Client per command call,
// over one libcurl transfer at a time.
//
//   auto client = api::Client::create();              // fresh for this call
//   api::Request request = api::get(url);
//   api::add_bearer(request, token);
//   auto reply = client->send(request);              // waits for the final reply's headers
//   if (!api::is_success(reply->status())) ...       // the body is never read
//   auto body = reply->text();                       // or reply->read_body(sink), piece by piece
//
// Settings: "accept: */*" (unless the request names its own), redirects followed up to 10 times
// (between http and https, or to https only for a request that asks so), no time-outs, idle
// connections kept 90 seconds inside the one client, the proxy from the environment as libcurl
// reads it and else the desktop's (platform::system_proxy_for), TLS trust from OpenSSL's default store, which
// SSL_CERT_FILE and SSL_CERT_DIR adjust. Header names go out in lower case.
//
// Error texts name what failed and the URL; the token never appears in them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvo::api {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order, after "accept: */*" unless they carry an "accept"
  std::optional<std::string> body;
  // Goes to an https URL only and follows redirects to https only (downloaded code): any other
  // redirect fails the send with the client's text.
  bool https_only = false;
};

[[nodiscard]] Request get(std::string url);
[[nodiscard]] Request post(std::string url);

// "Authorization: Bearer " + the token, exactly as stored.
void add_bearer(Request& request, std::string_view token);

// The compact JSON text of `body` with "Content-Type: application/json".
void set_json_body(Request& request, const nlohmann::json& body);

class Client;

// The final reply of a sent request: its status and headers, with the body still to be read.
// Belongs to the Client that sent it, which must outlive it. Dropping it unread abandons the
// rest of the transfer.
class Reply {
 public:
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  [[nodiscard]] long status() const { return status_; }
  // The reply's header lines in the order they came, names as the server wrote them.
  [[nodiscard]] const Headers& headers() const { return headers_; }
  // The first value of a header, the name compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The declared body length, when the reply gives one.
  [[nodiscard]] std::optional<std::uint64_t> content_length() const;
  // The URL that answered, after redirects.
  [[nodiscard]] const std::string& url() const { return url_; }

  // Reads the whole body into memory.
  [[nodiscard]] std::expected<std::string, std::string> text();

  // Hands the body to `sink` piece by piece as it arrives. A sink that answers false stops the
  // transfer; the result is then the body-reading error with the cause "body reading stopped".
  // The body can be read once.
  [[nodiscard]] std::expected<void, std::string> read_body(
      const std::function<bool(std::string_view)>& sink);

 private:
  friend class Client;
  struct Transfer;
  explicit Reply(Transfer* transfer);
  Transfer* transfer_ = nullptr;
  long status_ = 0;
  Headers headers_;
  std::string url_;
  std::uint64_t generation_ = 0;  // the send it answers; a later send makes it stale
};

class Client {
 public:
  // A new client with the program's default settings.
  [[nodiscard]] static std::expected<Client, std::string> create();

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Sends `request` and waits for the final reply's status and headers, following redirects.
  // A request that cannot be built (a URL that does not parse, a header value with a line break
  // or NUL) fails before anything is sent. Only one reply of a client is open at a time: a new
  // send abandons the previous reply's transfer.
  [[nodiscard]] std::expected<Reply, std::string> send(const Request& request);

 private:
  explicit Client(std::unique_ptr<Reply::Transfer> transfer);
  std::unique_ptr<Reply::Transfer> transfer_;
};

// `given` when there is one, else a new client kept in `fresh`: for the operations that send
// over a caller's client when it hands one in.
[[nodiscard]] std::expected<Client*, std::string> given_or_fresh(Client* given,
                                                                 std::optional<Client>& fresh);

// `url` as it goes on the wire: blanks and non-ASCII bytes percent-encoded, as a URL parser
// would; none when it does not parse.
[[nodiscard]] std::optional<std::string> normalized_url(const std::string& url);

// `text` as one path segment of a URL, for an id that the page or a server hands in: "/", "\",
// "?", "#", "%", blanks, control characters and non-ASCII bytes are percent-encoded, and so are
// the dots of a segment made of dots only ("." and ".." would name another path). An ordinary id
// comes back unchanged.
[[nodiscard]] std::string path_segment(std::string_view text);

// The text of a request that could not be built; exposed for the tests of the rule.
[[nodiscard]] std::optional<std::string> request_build_error(const Request& request);

}  // namespace nuvo::api
