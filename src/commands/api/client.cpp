#include "commands/api/client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>

#include "platform/proxy.hpp"
#include "utils/header_value.hpp"

namespace nuvo::api {

namespace {

constexpr long kMaxRedirects = 10;
// Idle connections of one client may be reused for this long, within that client only.
constexpr long kIdleConnectionSeconds = 90;
// libcurl has no "never" for the connect phase (0 means its own 300 s); this is its largest
// value, about 24 days, which no command waits out.
constexpr long kNoConnectTimeoutMs = INT_MAX;
// How long one wait for socket activity lasts before the loop looks again. Not a time-out:
// the loop goes on waiting until the transfer moves.
constexpr int kPollWakeMs = 1000;

bool curl_ready() {
  // Once per process, before the first handle; a function-local static is initialised once.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string build_error(std::string_view url, std::string_view cause) {
  return "error building request for url (" + std::string(url) + "): " + std::string(cause);
}

std::string send_error(std::string_view url, std::string_view cause) {
  return "error sending request for url (" + std::string(url) + "): " + std::string(cause);
}

std::string body_error(std::string_view url, std::string_view cause) {
  return "error reading response body for url (" + std::string(url) + "): " + std::string(cause);
}

// Trust comes from OpenSSL's default store, so SSL_CERT_FILE and SSL_CERT_DIR adjust it as they
// do for every other OpenSSL program; libcurl's own compiled-in bundle would ignore them.
CURLcode use_default_trust_store(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

}  // namespace

struct Reply::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::uint64_t generation = 0;  // bumped by every send: older replies are stale

  std::optional<std::string> body;  // the request body, alive while libcurl sends it
  bool added = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool head_complete = false;
  bool body_taken = false;
  long status = 0;
  Headers headers;
  std::string pending;  // body bytes that came with the headers, before anyone read the body
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool sink_stopped = false;

  ~Transfer() {
    finish();
    curl_slist_free_all(header_list);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Ends the current transfer, finished or not; the connection cache of the client stays.
  void finish() {
    if (added) curl_multi_remove_handle(multi, easy);
    added = false;
  }

  void reset() {
    finish();
    curl_slist_free_all(header_list);
    header_list = nullptr;
    errbuf[0] = '\0';
    body.reset();
    done = false;
    result = CURLE_OK;
    head_complete = false;
    body_taken = false;
    status = 0;
    headers.clear();
    pending.clear();
    sink = nullptr;
    sink_stopped = false;
    ++generation;
  }

  [[nodiscard]] std::string detail() const {
    if (errbuf[0] != '\0') return errbuf;
    return curl_easy_strerror(result);
  }

  [[nodiscard]] std::string effective_url(std::string_view fallback) const {
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
      return url;
    return std::string(fallback);
  }

  // Runs the transfer until it ends or, with `until_head`, until the final reply's headers are
  // in. Waits as long as that takes.
  std::expected<void, std::string> drive(bool until_head) {
    for (;;) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK) return std::unexpected(std::string(curl_multi_strerror(code)));
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          done = true;
          result = message->data.result;
        }
      }
      if (done || (until_head && head_complete)) return {};
      code = curl_multi_poll(multi, nullptr, 0, kPollWakeMs, nullptr);
      if (code != CURLM_OK) return std::unexpected(std::string(curl_multi_strerror(code)));
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new reply begins: a redirect's, an interim one's, or the final one.
      self.headers.clear();
      self.head_complete = false;
      const auto blank = line.find(' ');
      long code = 0;
      if (blank != std::string_view::npos) {
        std::from_chars(line.data() + blank + 1, line.data() + line.size(), code);
      }
      self.status = code;
    } else if (line == "\r\n" || line == "\n") {
      // The end of one reply's headers. Interim replies and redirects that libcurl goes on to
      // follow (a 3xx with a Location) are not the reply the caller waits for.
      const bool interim = self.status >= 100 && self.status < 200;
      bool redirect = false;
      if (self.status >= 300 && self.status < 400) {
        for (const auto& header : self.headers)
          if (iequals(header.name, "location") && !header.value.empty()) redirect = true;
      }
      if (!interim && !redirect) self.head_complete = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      self.headers.push_back({std::string(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::string_view piece(data, size * count);
    if (self.sink != nullptr) {
      if (!(*self.sink)(piece)) {
        self.sink_stopped = true;
        return 0;  // libcurl ends the transfer with a write error
      }
    } else {
      self.pending.append(piece);
    }
    return piece.size();
  }
};

Request get(std::string url) { return Request{"GET", std::move(url), {}, std::nullopt}; }

Request post(std::string url) { return Request{"POST", std::move(url), {}, std::nullopt}; }

void add_bearer(Request& request, std::string_view token) {
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
}

void set_json_body(Request& request, const nlohmann::json& body) {
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.headers.push_back({"Content-Type", "application/json"});
}

std::optional<std::string> normalized_url(const std::string& url) {
  if (!curl_ready() || url.find('\0') != std::string::npos) return std::nullopt;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> out;
  // As a URL parser would: a blank or a non-ASCII byte in the path or query is percent-encoded.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_URLENCODE) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) {
      out = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(parsed);
  return out;
}

std::string path_segment(std::string_view text) {
  // Only what could end the segment, start a query or fragment, or stand for other bytes; the
  // rest goes as it is (a release id's JSON text keeps its quotes), as before.
  const auto escaped = [](unsigned char c) {
    return c <= 0x20 || c >= 0x7F || std::string_view("/\\?#%").find(static_cast<char>(c)) !=
                                          std::string_view::npos;
  };
  const bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (escaped(u) || only_dots) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> request_build_error(const Request& request) {
  if (!curl_ready()) return build_error(request.url, "libcurl cannot be initialised");
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return build_error(request.url, "out of memory");
  const CURLUcode parse =
      curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), CURLU_URLENCODE);
  curl_url_cleanup(parsed);
  // A NUL inside the text would cut the URL short where libcurl reads it.
  if (parse != CURLUE_OK || request.url.find('\0') != std::string::npos) {
    return build_error(request.url, std::string("invalid URL: ") +
                                        (parse != CURLUE_OK ? curl_url_strerror(parse)
                                                            : "contains a NUL character"));
  }
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return build_error(request.url, "invalid HTTP method");
  }
  for (const auto& header : request.headers) {
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), [](char c) {
          return is_token_char(static_cast<unsigned char>(c));
        })) {
      return build_error(request.url, "invalid header name");
    }
    // The value is never shown: it may be the token.
    if (!is_header_value(header.value)) {
      return build_error(request.url, "invalid value for header \"" + lower(header.name) +
                                          "\": control characters are not allowed");
    }
  }
  return std::nullopt;
}

// ---- Reply

Reply::Reply(Transfer* transfer) : transfer_(transfer) {}

Reply::Reply(Reply&& other) noexcept
    : transfer_(std::exchange(other.transfer_, nullptr)),
      status_(other.status_),
      headers_(std::move(other.headers_)),
      url_(std::move(other.url_)),
      generation_(other.generation_) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (transfer_ != nullptr && transfer_->generation == generation_) transfer_->finish();
    transfer_ = std::exchange(other.transfer_, nullptr);
    status_ = other.status_;
    headers_ = std::move(other.headers_);
    url_ = std::move(other.url_);
    generation_ = other.generation_;
  }
  return *this;
}

Reply::~Reply() {
  if (transfer_ != nullptr && transfer_->generation == generation_) transfer_->finish();
}

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& header : headers_)
    if (iequals(header.name, name)) return header.value;
  return std::nullopt;
}

std::optional<std::uint64_t> Reply::content_length() const {
  auto text = header("content-length");
  if (!text) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

std::expected<std::string, std::string> Reply::text() {
  std::string body;
  auto read = read_body([&body](std::string_view piece) {
    body.append(piece);
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return body;
}

std::expected<void, std::string> Reply::read_body(
    const std::function<bool(std::string_view)>& sink) {
  if (transfer_ == nullptr || transfer_->generation != generation_)
    return std::unexpected(body_error(url_, "the client has sent another request since"));
  Transfer& t = *transfer_;
  if (t.body_taken) return std::unexpected(body_error(url_, "the body has already been read"));
  t.body_taken = true;
  const std::string stopped = body_error(url_, "body reading stopped");
  if (!t.pending.empty()) {
    const std::string early = std::move(t.pending);
    t.pending.clear();
    if (!sink(early)) {
      t.finish();
      return std::unexpected(stopped);
    }
  }
  if (!t.done) {
    t.sink = &sink;
    auto driven = t.drive(false);
    t.sink = nullptr;
    if (!driven) {
      t.finish();
      return std::unexpected(body_error(url_, driven.error()));
    }
  }
  t.finish();
  if (t.sink_stopped) return std::unexpected(stopped);
  if (t.result != CURLE_OK) return std::unexpected(body_error(url_, t.detail()));
  return {};
}

// ---- Client

Client::Client(std::unique_ptr<Reply::Transfer> transfer) : transfer_(std::move(transfer)) {}
Client::Client(Client&& other) noexcept = default;
Client& Client::operator=(Client&& other) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create() {
  if (!curl_ready()) return std::unexpected(std::string("libcurl cannot be initialised"));
  auto transfer = std::make_unique<Reply::Transfer>();
  transfer->multi = curl_multi_init();
  transfer->easy = curl_easy_init();
  if (transfer->multi == nullptr || transfer->easy == nullptr)
    return std::unexpected(std::string("cannot create an HTTP client: out of memory"));
  return Client(std::move(transfer));
}

std::expected<Reply, std::string> Client::send(const Request& request) {
  if (auto error = request_build_error(request)) return std::unexpected(*error);
  Reply::Transfer& t = *transfer_;
  t.reset();
  // Keeps the connection and DNS caches of this client; every option is set afresh.
  curl_easy_reset(t.easy);
  CURL* easy = t.easy;

  bool options_ok = true;
  auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) options_ok = false;
  };
  set(CURLOPT_URL, normalized_url(request.url).value_or(request.url).c_str());
  set(CURLOPT_ERRORBUFFER, t.errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // A redirect may move between http and https, never to another protocol; a request for
  // downloaded code stays on https from the first URL to the last.
  if (request.https_only) set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  set(CURLOPT_CONNECTTIMEOUT_MS, kNoConnectTimeoutMs);
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &Reply::Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &Reply::Transfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &use_default_trust_store);
  if (!platform::proxy_set_in_environment()) {
    if (auto proxy = platform::system_proxy_for(request.url)) set(CURLOPT_PROXY, proxy->c_str());
  }

  bool has_content_type = false;
  bool has_accept = false;
  for (const auto& header : request.headers) {
    if (iequals(header.name, "content-type")) has_content_type = true;
    if (iequals(header.name, "accept")) has_accept = true;
  }

  t.body = request.body;
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || t.body) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body ? t.body->size() : 0));
      set(CURLOPT_POSTFIELDS, t.body ? t.body->data() : "");
    }
  }

  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(t.header_list, line.c_str());
    if (grown == nullptr) {
      options_ok = false;
    } else {
      t.header_list = grown;
    }
  };
  // A request that says what it accepts goes out with that alone.
  if (!has_accept) append("accept: */*");
  for (const auto& header : request.headers) {
    // "name;" is libcurl's way to send a header with an empty value.
    append(lower(header.name) + (header.value.empty() ? ";" : ": " + header.value));
  }
  // libcurl would add a form content type to a POST and "Expect: 100-continue" to larger bodies;
  // the program sends neither.
  if (request.method != "GET" && request.method != "HEAD" && !has_content_type)
    append("content-type:");
  append("expect:");
  set(CURLOPT_HTTPHEADER, t.header_list);

  if (!options_ok) return std::unexpected(build_error(request.url, "cannot set up the request"));

  if (curl_multi_add_handle(t.multi, easy) != CURLM_OK)
    return std::unexpected(send_error(request.url, "cannot start the transfer"));
  t.added = true;

  auto driven = t.drive(true);
  if (!driven) {
    t.finish();
    return std::unexpected(send_error(request.url, driven.error()));
  }
  if (!t.head_complete) {
    if (!t.done || t.result != CURLE_OK) {
      std::string text = send_error(t.effective_url(request.url), t.detail());
      t.finish();
      return std::unexpected(std::move(text));
    }
    t.head_complete = true;  // ended well without a header block of its own
  }
  Reply reply(&t);
  reply.status_ = t.status;
  reply.headers_ = t.headers;
  reply.url_ = t.effective_url(request.url);
  reply.generation_ = t.generation;
  return reply;
}

std::expected<Client*, std::string> given_or_fresh(Client* given, std::optional<Client>& fresh) {
  if (given != nullptr) return given;
  auto created = Client::create();
  if (!created) return std::unexpected(created.error());
  return &fresh.emplace(std::move(*created));
}

}  // namespace nuvo::api
