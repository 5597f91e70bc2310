// The local stand-in of the maker's servers: HTTPS on loopback with a certificate of its own CA,
// scripted replies per path, and a record of every request it takes. Tests run it in-process on
// an ephemeral port; the program nuvo-standin runs it on the fixed ports of the build's default
// settings for the demo.
//
//   auto server = nuvo::standin::StandIn::start();   // CA written to (*server)->ca_file()
//   ::setenv("SSL_CERT_FILE", (*server)->ca_file().c_str(), 1);
//   (*server)->reply("GET", "/nuvo/news/get", Reply::json({{"payload", nlohmann::json::array()}}));
//   ... the code under test talks to (*server)->base_url() ...
//   auto seen = (*server)->requests();
//
// Paths of the API host and the webhook host do not overlap, so one stand-in can serve both; with
// more than one port each request records the port that took it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/certificates.hpp"

namespace nuvo::standin {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: the path and the query
  std::string path;    // the target's path, still percent-encoded
  std::string query;   // after "?", as sent; empty when there is none
  HeaderList headers;  // in the order received, names as the client wrote them
  std::string body;
  int port = 0;         // the listening port that took the request
  int client_port = 0;  // the client's own port: requests over one connection share it

  // Every value of a header, in order, the name compared without regard to case.
  [[nodiscard]] std::vector<std::string> header_values(std::string_view name) const;
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> header_names() const;
};

struct Reply {
  enum class Framing {
    content_length,  // the whole body with its Content-Length
    chunked,         // Transfer-Encoding: chunked, in pieces of `chunk_size`
    truncated,       // a Content-Length larger than the body, then the connection closes
    never,           // no reply at all: held until the stand-in stops, then the connection drops
  };

  int status = 200;
  HeaderList headers;
  std::string body;
  std::string content_type = "application/json";
  Framing framing = Framing::content_length;
  std::size_t chunk_size = 0;  // 0: the whole body in one chunk
  // A large body (an archive) shared by every reply made from this one instead of copied; when
  // set, `body` is not used.
  std::shared_ptr<const std::string> shared_body;
  // With truncated framing: the Content-Length announced instead of the body's size + 16.
  std::optional<std::uint64_t> announced_length;
  // Sends only this many bytes of the body (with its full Content-Length), then waits until
  // StandIn::release_paused before it sends the rest (with truncated framing: before it drops the
  // connection).
  std::optional<std::size_t> pause_at;

  [[nodiscard]] static Reply json(const nlohmann::json& body, int status = 200);
  // Any text, JSON or not, sent as it is.
  [[nodiscard]] static Reply text(std::string body, int status = 200,
                                  std::string content_type = "application/json");
  // Bytes sent as they are, held once however often they are served.
  [[nodiscard]] static Reply shared(std::shared_ptr<const std::string> body, int status = 200,
                                    std::string content_type = "application/zip");
  [[nodiscard]] static Reply redirect(std::string location, int status = 302);
  [[nodiscard]] static Reply never();

  Reply& with_header(std::string name, std::string value);
  Reply& chunked(std::size_t piece_size);
  Reply& truncated();
  // Announces `length` bytes, sends the body, then closes the connection.
  Reply& announce(std::uint64_t length);
  Reply& pause_after(std::size_t bytes);
};

// A reply made from the request, for paths whose answer depends on it.
using Handler = std::function<Reply(const RecordedRequest&)>;

struct Options {
  std::string host = "127.0.0.1";
  std::vector<int> ports = {0};  // 0: an ephemeral port
  // Issues the server certificate; a fresh CA when not given. Share one among several stand-ins
  // to have them trusted through one SSL_CERT_FILE.
  std::shared_ptr<const CertificateAuthority> authority;
  // Where the CA certificate is written (PEM); empty: a file in a temporary folder of the
  // stand-in's own, removed with it.
  std::filesystem::path ca_file;
  // Where the server's own certificate is written (PEM), for clients that trust one certificate
  // rather than a CA (the web view, through NUVO_WEBVIEW_TRUST_CERT); empty: a file in the
  // stand-in's own temporary folder.
  std::filesystem::path certificate_file;
};

class StandIn {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<StandIn>, std::string> start(
      Options options = {});

  // Stops: held replies are dropped, open connections closed, every thread joined.
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  [[nodiscard]] int port(std::size_t index = 0) const;
  // "https://127.0.0.1:<port>".
  [[nodiscard]] std::string base_url(std::size_t index = 0) const;
  [[nodiscard]] const std::filesystem::path& ca_file() const;
  [[nodiscard]] const std::filesystem::path& certificate_file() const;
  [[nodiscard]] const CertificateAuthority& authority() const;

  // The reply to `method` (empty: any method) on exactly `path` (the query is not part of it),
  // until it is scripted again. Scripted replies come before handlers.
  void reply(std::string method, std::string path, Reply reply);
  // The handler for every path that starts with `prefix`, until one is given again for the same
  // method and prefix; the longest prefix wins.
  void handle(std::string method, std::string prefix, Handler handler);
  void clear_scripts();

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Waits until at least `count` requests have been recorded; false when `timeout` passes first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Ends every held ("never") reply now by dropping its connection; later ones are held again.
  void drop_held();
  // Lets every paused reply (pause_after) send the rest of its body; later ones pause again.
  void release_paused();

  void stop();

 private:
  struct State;
  explicit StandIn(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace nuvo::standin
