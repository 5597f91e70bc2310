/*
 * Runs a scripted HTTPS server for tests. Each configured port gets an httplib server whose
 * sockets are wrapped in OpenSSL connections made here, and read through a stream that also
 * captures the raw request head. Every port shares one Core. The Core records each request and
 * picks a reply: first the exact method and path, then any method for the path, then the longest
 * matching handler prefix, and otherwise a 404. It then writes the reply with its framing. Held
 * and paused replies wait on Core's condition variable until drop_held, release_paused or stop
 * changes a generation or sets stopping.
 */
#include "standin/standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <httplib.h>

namespace nuvo::standin {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Worker threads per port; each reply held by never or pause_after occupies one of them, so this
// bounds how many can be held at once on one port.
constexpr int kWorkerThreads = 32;
// Requests one TLS connection may carry; process_and_close_socket counts down from it and marks
// the last one to be closed.
constexpr std::size_t kKeepAliveMaxCount = 100;
// How much of a shared body goes out per write.
constexpr std::size_t kSharedPiece = std::size_t{1} << 20;

// ASCII case-insensitive comparison, used for header names.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs at both ends; all-blank text gives an empty string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// One client connection, as the stream sees it.
struct Connection {
  std::string capture;     // what the HTTP reader took off the connection for this request
  HeaderList raw_headers;  // the current request's header lines, in order
  std::atomic<bool> drop{false};
};

// The connection whose request this thread is handling (set before routing, on the same thread).
thread_local Connection* current_connection = nullptr;

// The header lines of a request head ("GET / HTTP/1.1\r\nName: value\r\n...\r\n\r\n").
HeaderList parse_header_block(std::string_view block) {
  // The first line is the request line and is skipped. Parsing stops at the empty line, and lines
  // without a colon are dropped. Repeated names stay as separate entries in arrival order.
  HeaderList headers;
  auto at = block.find("\r\n");
  if (at == std::string_view::npos) return headers;
  at += 2;
  while (at < block.size()) {
    auto end = block.find("\r\n", at);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(at, end - at);
    if (line.empty()) break;
    if (const auto colon = line.find(':'); colon != std::string_view::npos)
      headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
    at = end + 2;
  }
  return headers;
}

// Retries when a signal interrupts poll; returns poll's result, so 0 means the timeout passed and
// a negative value an error.
int wait_for(int fd, short events, int timeout_ms) {
  pollfd watched{fd, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

// Fills in the address of the peer or the local end. When the getter fails, ip and port stay
// untouched; a family other than IPv4 or IPv6 leaves ip empty and port unchanged.
void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, generic, &length) : ::getsockname(fd, generic, &length)) != 0)
    return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// httplib's HTTP reader over our own TLS connection. It reads the request head a byte at a time,
// so what it took when the head is parsed is exactly the head: that is how the header lines are
// recorded in the order they came (httplib's own header map is sorted by name).
class TlsStream final : public httplib::Stream {
 public:
  TlsStream(SSL* ssl, int sock, Connection& connection, int read_timeout_ms, int write_timeout_ms)
      : ssl_(ssl),
        sock_(sock),
        connection_(connection),
        read_timeout_ms_(read_timeout_ms),
        write_timeout_ms_(write_timeout_ms) {}

  // Bytes OpenSSL has already decrypted do not show on the socket, so SSL_pending is checked
  // before polling.
  bool is_readable() const override {
    return SSL_pending(ssl_) > 0 || wait_for(sock_, POLLIN, read_timeout_ms_) > 0;
  }
  bool is_writable() const override {
    // A connection marked to drop reports itself unwritable, so httplib abandons whatever reply it
    // was about to send.
    return !connection_.drop && wait_for(sock_, POLLOUT, write_timeout_ms_) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (connection_.drop) return -1;
    // The same pending check lets a read go ahead without waiting; a timeout or poll error becomes
    // -1.
    if (SSL_pending(ssl_) <= 0 && wait_for(sock_, POLLIN, read_timeout_ms_) <= 0) return -1;
    const int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    // 0 is a clean close by the peer; every other failure is reported as -1.
    if (n <= 0) return n == 0 ? 0 : -1;
    // capture is cleared before each request in process_and_close_socket, so it holds only the
    // current request's bytes.
    connection_.capture.append(ptr, static_cast<size_t>(n));
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (connection_.drop) return -1;
    const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    // Every failure, including a return of 0, is reported to httplib as -1.
    return n > 0 ? n : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  SSL* ssl_;
  int sock_;
  Connection& connection_;
  int read_timeout_ms_;
  int write_timeout_ms_;
};

// What every listener of one stand-in shares.
struct Core {
  // Freed by StandIn::State's destructor.
  SSL_CTX* ctx = nullptr;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> recorded;
  // A scripted reply is copied for each request, so it keeps answering until it is scripted again
  // or cleared.
  std::map<std::pair<std::string, std::string>, Reply> scripted;  // (method or "", path)
  // Each entry is a method (empty for any), a path prefix and the handler.
  std::vector<std::tuple<std::string, std::string, Handler>> handlers;
  bool stopping = false;
  // Both counters only increase; a waiting reply remembers the value it saw and goes on once the
  // value changes.
  std::uint64_t drop_generation = 0;
  std::uint64_t release_generation = 0;
  // Sockets being served, so stop can shut them down to wake workers blocked on a client.
  std::set<int> open_sockets;

  // Called for every request on a worker thread.
  void serve(const httplib::Request& req, httplib::Response& res) {
    // The path is the target up to '?', and the query is what follows it, neither decoded.
    RecordedRequest request;
    request.method = req.method;
    request.target = req.target;
    const auto question = req.target.find('?');
    request.path = req.target.substr(0, question);
    if (question != std::string::npos) request.query = req.target.substr(question + 1);
    request.body = req.body;
    request.port = req.local_port;
    request.client_port = req.remote_port;
    // Set by process_and_close_socket on this same thread before routing; when it is null, no
    // headers are recorded.
    Connection* connection = current_connection;
    if (connection != nullptr) request.headers = connection->raw_headers;

    std::optional<Reply> reply;
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // The request is recorded before its reply is chosen or built, so wait_for_requests returns
      // even while that reply is held.
      recorded.push_back(request);
      if (auto it = scripted.find({request.method, request.path}); it != scripted.end()) {
        reply = it->second;
      } else if (auto any = scripted.find({"", request.path}); any != scripted.end()) {
        reply = any->second;
      } else {
        // Among handlers matching method and prefix the longest prefix wins; with equal lengths
        // the first one found stays, since only a strictly longer one replaces it.
        std::size_t longest = 0;
        for (const auto& [method, prefix, candidate] : handlers) {
          if ((method.empty() || method == request.method) && request.path.starts_with(prefix) &&
              (!handler || prefix.size() > longest)) {
            handler = candidate;
            longest = prefix.size();
          }
        }
      }
    }
    changed.notify_all();

    if (!reply && handler) reply = handler(request);
    if (!reply) {
      reply = Reply::json(
          {{"error", "nothing scripted for " + request.method + " " + request.path}}, 404);
    }
    apply(*reply, res, connection);
  }

  void apply(const Reply& reply, httplib::Response& res, Connection* connection) {
    // A never reply waits until drop_held changes the generation or stop begins. It then marks the
    // connection, so the stream refuses to write the 500 and the connection closes without any
    // reply.
    if (reply.framing == Reply::Framing::never) {
      std::unique_lock lock(mutex);
      const auto generation = drop_generation;
      changed.wait(lock, [&] { return stopping || drop_generation != generation; });
      if (connection != nullptr) connection->drop = true;
      res.status = 500;
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // A plain body is copied into a shared string so the content providers below can keep it alive
    // after this call.
    auto body =
        reply.shared_body ? reply.shared_body : std::make_shared<const std::string>(reply.body);
    const bool truncated = reply.framing == Reply::Framing::truncated;
    // Pauses apply only to Content-Length and truncated framing; a chunked reply ignores pause_at.
    if (reply.pause_at && (reply.framing == Reply::Framing::content_length || truncated)) {
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(mutex);
        generation = release_generation;
      }
      // A pause past the body is clamped to its end. With pause_at 10 on a 4-byte body, the pause
      // is 4: a Content-Length reply then goes out whole without waiting, while a truncated one
      // sends 4 bytes, waits, then breaks off.
      const std::size_t pause = std::min(*reply.pause_at, body->size());
      // Truncated: the announced length is never reached, and the connection goes on release.
      const std::uint64_t announced =
          truncated ? reply.announced_length.value_or(body->size() + 16) : body->size();
      res.set_content_provider(
          announced, reply.content_type,
          [this, body, pause, generation, truncated](size_t offset, size_t length,
                                                     httplib::DataSink& sink) {
            // The wait happens once, when httplib asks for the byte at the pause offset. The
            // generation was read when the reply began, so a release_paused after that point but
            // before the pause lets it pass at once.
            if (offset == pause && (offset < body->size() || truncated)) {
              std::unique_lock lock(mutex);
              changed.wait(lock, [&] { return stopping || release_generation != generation; });
              // Returning false makes httplib abandon the connection.
              if (stopping) return false;
            }
            // For a truncated reply this breaks the connection short of the announced length.
            if (offset >= body->size()) return false;
            // Pieces before the pause stop exactly at it, and later ones run to the end of the
            // body. With a 3 MiB body paused at 1.5 MiB, the pieces are 1 MiB and 0.5 MiB, then
            // the wait, then 1 MiB and 0.5 MiB.
            const std::size_t end = offset < pause ? pause : body->size();
            const std::size_t n = std::min({length, kSharedPiece, end - offset});
            return sink.write(body->data() + offset, n);
          });
      return;
    }
    switch (reply.framing) {
      case Reply::Framing::content_length:
        if (reply.shared_body) {
          // Streamed from the one shared copy, with its Content-Length.
          res.set_content_provider(body->size(), reply.content_type,
                                   [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // httplib offers the bytes still due as length, so the piece
                                     // never runs past the body.
                                     const std::size_t n = std::min(length, kSharedPiece);
                                     return sink.write(body->data() + offset, n);
                                   });
        } else {
          res.set_content(*body, reply.content_type);
        }
        break;
      case Reply::Framing::chunked: {
        // A chunk_size of 0 sends the whole body as one chunk. An empty body still gets a piece of
        // 1, and then only the terminating chunk goes out.
        const std::size_t piece =
            reply.chunk_size > 0 ? reply.chunk_size : std::max<std::size_t>(body->size(), 1);
        res.set_chunked_content_provider(
            reply.content_type, [body, piece](size_t offset, httplib::DataSink& sink) {
              // offset is the number of bytes already written; each call writes one chunk and ends
              // the stream once the body is all out.
              if (offset < body->size()) {
                const std::size_t n = std::min(piece, body->size() - offset);
                if (!sink.write(body->data() + offset, n)) return false;
                offset += n;
              }
              if (offset >= body->size()) sink.done();
              return true;
            });
        break;
      }
      case Reply::Framing::truncated:
        // Promises more than it sends; returning false after the body makes httplib give up on
        // the connection.
        res.set_content_provider(reply.announced_length.value_or(body->size() + 16),
                                 reply.content_type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset >= body->size()) return false;
                                   // The whole remainder goes out in one write, and the next call
                                   // stops short of the announced length.
                                   return sink.write(body->data() + offset, body->size() - offset);
                                 });
        break;
      case Reply::Framing::never:
        break;
    }
  }

  // Refused once stopping is set, so a connection accepted during stop is closed at once instead
  // of escaping the shutdown sweep.
  bool add_socket(int sock) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    open_sockets.insert(sock);
    return true;
  }

  void remove_socket(int sock) {
    std::lock_guard lock(mutex);
    open_sockets.erase(sock);
  }
};

// An httplib server whose connections are TLS connections of our own making, read through
// TlsStream.
class TlsServer final : public httplib::Server {
 public:
  explicit TlsServer(Core& core) : core_(core) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    // A refused socket is closed here without a handshake.
    if (!core_.add_socket(sock)) {
      ::close(sock);
      return false;
    }
    // A reply goes out in several writes (head, then body); without this the client's delayed
    // acknowledgement holds every reply back by tens of milliseconds.
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    bool ok = false;
    SSL* ssl = SSL_new(core_.ctx);
    // When the handshake fails, no request is read and ok stays false.
    if (ssl != nullptr && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
      Connection connection;
      TlsStream stream(ssl, sock, connection, static_cast<int>(read_timeout_sec_ * 1000),
                       static_cast<int>(write_timeout_sec_ * 1000));
      std::size_t count = kKeepAliveMaxCount;
      // svr_sock_ becomes invalid when the server stops, which ends the keep-alive loop. Each
      // round waits up to the keep-alive timeout for the next request.
      while (svr_sock_ != INVALID_SOCKET && count > 0 && waiting_request(ssl, sock)) {
        --count;
        bool connection_closed = false;
        connection.capture.clear();
        // count == 0 tells httplib that this request is the last one the connection may carry, so
        // the connection closes after it.
        ok = process_request(stream, count == 0, connection_closed, [&](httplib::Request& req) {
          req.ssl = ssl;
          // The setup callback runs after httplib has read the head and before routing, so capture
          // holds the head and Core::serve finds this connection.
          connection.raw_headers = parse_header_block(connection.capture);
          current_connection = &connection;
        });
        current_connection = nullptr;
        if (!ok || connection_closed || connection.drop) break;
      }
      // A dropped connection gets no close_notify, so the client sees it cut off rather than
      // closed.
      if (!connection.drop) SSL_shutdown(ssl);
    }
    if (ssl != nullptr) SSL_free(ssl);
    // Removed before the close, so stop never shuts down a descriptor number that may already be
    // reused.
    core_.remove_socket(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  // Bytes already buffered by OpenSSL count as a waiting request.
  bool waiting_request(SSL* ssl, int sock) const {
    return SSL_pending(ssl) > 0 ||
           wait_for(sock, POLLIN, static_cast<int>(keep_alive_timeout_sec_ * 1000)) > 0;
  }

  Core& core_;
};

}  // namespace

// ---- RecordedRequest

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  // All values of the name, matched case-insensitively, in arrival order; empty when the header is
  // absent.
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) values.push_back(value);
  return values;
}

// Only the first matching value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// The names as sent, with their case and any duplicates.
std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& [key, value] : headers) names.push_back(key);
  return names;
}

// ---- Reply

Reply Reply::json(const nlohmann::json& body, int status) {
  // Only the status and the serialized body are set; everything else stays default-constructed.
  Reply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

Reply Reply::text(std::string body, int status, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

Reply Reply::shared(std::shared_ptr<const std::string> body, int status, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.shared_body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

// An empty text/plain body with a Location header.
Reply Reply::redirect(std::string location, int status) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  reply.content_type = "text/plain";
  return reply;
}

// The worker holds the request until drop_held or stop, and nothing is sent.
Reply Reply::never() {
  Reply reply;
  reply.framing = Framing::never;
  return reply;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::chunked(std::size_t piece_size) {
  framing = Framing::chunked;
  // A piece size of 0 sends the body as one chunk.
  chunk_size = piece_size;
  return *this;
}

Reply& Reply::truncated() {
  framing = Framing::truncated;
  return *this;
}

Reply& Reply::pause_after(std::size_t bytes) {
  // A truncated reply stays so: it pauses, then breaks off.
  if (framing != Framing::truncated) framing = Framing::content_length;
  pause_at = bytes;
  return *this;
}

Reply& Reply::announce(std::uint64_t length) {
  // Announcing a length switches the framing to truncated.
  framing = Framing::truncated;
  announced_length = length;
  return *this;
}

// ---- StandIn

struct StandIn::State {
  Core core;
  std::string host;
  std::shared_ptr<const CertificateAuthority> authority;
  fs::path ca_file;
  fs::path certificate_file;
  // Set only when start made a temporary folder.
  fs::path own_folder;  // removed at the end, when the CA file lives in it
  std::vector<std::unique_ptr<TlsServer>> servers;
  std::vector<int> ports;
  std::vector<std::thread> threads;
  bool stopped = false;

  ~State() {
    if (core.ctx != nullptr) SSL_CTX_free(core.ctx);
    // Removes the temporary folder and whatever start wrote into it, ignoring any error.
    if (!own_folder.empty()) {
      std::error_code ignored;
      fs::remove_all(own_folder, ignored);
    }
  }
};

StandIn::StandIn(std::unique_ptr<State> state) : state_(std::move(state)) {}

StandIn::~StandIn() { stop(); }

std::expected<std::unique_ptr<StandIn>, std::string> StandIn::start(Options options) {
  // A client that hangs up mid-reply must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  auto state = std::make_unique<State>();
  state->host = options.host;

  if (options.authority) {
    state->authority = options.authority;
  } else {
    auto fresh = CertificateAuthority::create();
    if (!fresh) return std::unexpected(fresh.error());
    state->authority = std::move(*fresh);
  }
  auto identity = state->authority->issue({"localhost"}, {"127.0.0.1", "::1"});
  if (!identity) return std::unexpected(identity.error());

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return std::unexpected(std::string("cannot make a TLS context"));
  state->core.ctx = ctx;
  // TLS 1.2 is the oldest version accepted.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(ctx, identity->certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, identity->key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
    return std::unexpected(std::string("cannot load the server certificate"));

  state->ca_file = options.ca_file;
  state->certificate_file = options.certificate_file;
  // A temporary folder is made only when a path is missing. It goes under TMPDIR, or under /tmp
  // when TMPDIR is unset or empty; mkdtemp fills in the XXXXXX.
  if (state->ca_file.empty() || state->certificate_file.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nuvo-standin-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
      return std::unexpected("cannot make a folder for the certificates: " + folder);
    state->own_folder = folder;
    if (state->ca_file.empty()) state->ca_file = state->own_folder / "ca.pem";
    if (state->certificate_file.empty()) state->certificate_file = state->own_folder / "server.pem";
  }
  // Both files are written afresh on each start, replacing earlier contents.
  for (const auto& [file, pem] :
       {std::pair{state->ca_file, state->authority->certificate_pem()},
        std::pair{state->certificate_file, certificate_pem(identity->certificate.get())}}) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << pem;
    if (!out.good()) return std::unexpected("cannot write " + file.string());
  }

  // A wanted port of 0 lets the system choose. The ports keep the order of options.ports, so index
  // 0 is the first one listed.
  for (int wanted : options.ports) {
    auto server = std::make_unique<TlsServer>(state->core);
    // Plain SO_REUSEADDR, without httplib's SO_REUSEPORT: a second stand-in on a taken port must
    // fail, not share it.
    server->set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_keep_alive_max_count(kKeepAliveMaxCount);
    // The worker threads exist once the pool is made; start() waits for that, so that nothing a
    // test does after it (capping its address space, say) keeps the server from serving.
    auto pool_made = std::make_shared<std::promise<void>>();
    auto pool_ready = pool_made->get_future();
    // The once_flag keeps set_value to a single call even if the factory runs again; a second
    // set_value would throw.
    server->new_task_queue = [pool_made, told = std::make_shared<std::once_flag>()] {
      auto* pool = new httplib::ThreadPool(kWorkerThreads);
      std::call_once(*told, [&] { pool_made->set_value(); });
      return pool;
    };
    Core* core = &state->core;
    auto route = [core](const httplib::Request& req, httplib::Response& res) {
      core->serve(req, res);
    };
    // Every method is routed to Core::serve, and the pattern matches any path.
    server->Get(".*", route);
    server->Post(".*", route);
    server->Put(".*", route);
    server->Patch(".*", route);
    server->Delete(".*", route);
    server->Options(".*", route);

    int port = wanted;
    if (wanted == 0) {
      port = server->bind_to_any_port(options.host);
    } else if (!server->bind_to_port(options.host, wanted)) {
      port = -1;
    }
    if (port <= 0) {
      // Destroying partial runs stop on the servers already listening, then State's cleanup.
      StandIn partial(std::move(state));  // stops what already runs
      return std::unexpected("cannot listen on " + options.host + ":" + std::to_string(wanted));
    }
    TlsServer* raw = server.get();
    state->servers.push_back(std::move(server));
    state->ports.push_back(port);
    // Binding already happened above, so a taken port fails start before this thread exists.
    state->threads.emplace_back([raw] { raw->listen_after_bind(); });
    // stop() only reaches a server whose loop has begun, which it has once the pool is made.
    if (pool_ready.wait_for(10s) != std::future_status::ready) {
      StandIn partial(std::move(state));
      return std::unexpected("the server on port " + std::to_string(port) + " did not start");
    }
  }
  return std::unique_ptr<StandIn>(new StandIn(std::move(state)));
}

// at() throws for an index past the ports.
int StandIn::port(std::size_t index) const { return state_->ports.at(index); }

std::string StandIn::base_url(std::size_t index) const {
  const std::string& host = state_->host;
  const bool v6 = host.find(':') != std::string::npos;
  return "https://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port(index));
}

const fs::path& StandIn::ca_file() const { return state_->ca_file; }

const fs::path& StandIn::certificate_file() const { return state_->certificate_file; }

const CertificateAuthority& StandIn::authority() const { return *state_->authority; }

void StandIn::reply(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(state_->core.mutex);
  // Replaces any earlier reply for the same method and path; an empty method answers for any
  // method.
  state_->core.scripted[{std::move(method), std::move(path)}] = std::move(reply);
}

void StandIn::handle(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(state_->core.mutex);
  // A later handler of the same method and prefix takes the earlier one's place.
  std::erase_if(state_->core.handlers, [&](const auto& h) {
    return std::get<0>(h) == method && std::get<1>(h) == prefix;
  });
  state_->core.handlers.emplace_back(std::move(method), std::move(prefix), std::move(handler));
}

void StandIn::clear_scripts() {
  std::lock_guard lock(state_->core.mutex);
  state_->core.scripted.clear();
  // Both the scripted replies and the handlers go; recorded requests stay.
  state_->core.handlers.clear();
}

std::vector<RecordedRequest> StandIn::requests() const {
  std::lock_guard lock(state_->core.mutex);
  // A copy taken under the lock, so it does not change as new requests arrive.
  return state_->core.recorded;
}

std::vector<RecordedRequest> StandIn::requests_to(std::string_view path) const {
  std::lock_guard lock(state_->core.mutex);
  std::vector<RecordedRequest> found;
  // An exact match on the path, which never includes the query.
  for (const auto& request : state_->core.recorded)
    if (request.path == path) found.push_back(request);
  return found;
}

void StandIn::clear_requests() {
  std::lock_guard lock(state_->core.mutex);
  state_->core.recorded.clear();
}

bool StandIn::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->core.mutex);
  // Woken on each recorded request and on drop, release and stop notifications; the predicate
  // checks the count again each time.
  return state_->core.changed.wait_for(lock, timeout,
                                       [&] { return state_->core.recorded.size() >= count; });
}

void StandIn::drop_held() {
  {
    std::lock_guard lock(state_->core.mutex);
    // Only never replies already waiting see the change; one that starts waiting later holds until
    // the next call.
    ++state_->core.drop_generation;
  }
  state_->core.changed.notify_all();
}

void StandIn::release_paused() {
  {
    std::lock_guard lock(state_->core.mutex);
    // Paused replies that began before this call pass their pause; replies that begin later pause
    // again.
    ++state_->core.release_generation;
  }
  state_->core.changed.notify_all();
}

void StandIn::stop() {
  // A second call returns at once, so the destructor's call after an explicit stop does nothing.
  if (!state_ || state_->stopped) return;
  state_->stopped = true;
  {
    std::lock_guard lock(state_->core.mutex);
    // Set first, so add_socket refuses new connections and held or paused replies give up.
    state_->core.stopping = true;
  }
  state_->core.changed.notify_all();  // held replies give up their connections
  for (auto& server : state_->servers) server->stop();
  {
    // Wakes every worker that still waits on a client.
    std::lock_guard lock(state_->core.mutex);
    // Only shut down, not closed: each descriptor is still closed by the worker serving it.
    for (int sock : state_->core.open_sockets) ::shutdown(sock, SHUT_RDWR);
  }
  // Each thread runs listen_after_bind, which returns once its server has stopped.
  for (auto& thread : state_->threads)
    if (thread.joinable()) thread.join();
}

}  // namespace nuvo::standin
