#include "standin/loopback.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuvo::standin {

LoopbackListener::LoopbackListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Any failing step leaves port_ at 0, which makes start do nothing; a socket that was made is
  // still closed by the destructor.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return;
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  stop();
  if (listener_ >= 0) ::close(listener_);
}

void LoopbackListener::start() {
  if (port_ == 0) return;
  thread_ = std::thread([this] {
    for (;;) {
      const int taken = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // accept4 fails once stop has shut the listener down, which ends this loop and lets join
      // return.
      if (taken < 0) return;  // shut down
      on_connection(taken);
    }
  });
}

void LoopbackListener::stop() {
  // Not joinable when start never ran or a previous stop already joined, so a second call does
  // nothing.
  if (!thread_.joinable()) return;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accepting thread
  thread_.join();
}

PlainHttpServer::PlainHttpServer(std::string body) : body_(std::move(body)) { start(); }

PlainHttpServer::~PlainHttpServer() { stop(); }

std::string PlainHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::size_t PlainHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void PlainHttpServer::on_connection(int fd) {
  // One request per connection: its head is read, the body goes, the connection closes.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  // A head cut short by end of stream or a read error is neither counted nor answered; the socket
  // is just closed.
  if (head.find("\r\n\r\n") != std::string::npos) {
    {
      std::lock_guard lock(mutex_);
      ++requests_;
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                              std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                              body_;
    // Loops because write may send less than asked; a failed write gives up on the rest.
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t n = ::write(fd, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}

SilentServer::SilentServer() { start(); }

SilentServer::~SilentServer() {
  stop();
  // The held sockets are closed only after stop has joined the accepting thread, so no socket is
  // added while they close.
  for (const int fd : held_) ::close(fd);
}

bool SilentServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_.size() >= count; });
}

void SilentServer::on_connection(int fd) {
  std::lock_guard lock(mutex_);
  held_.push_back(fd);
  changed_.notify_all();
}

}  // namespace nuvo::standin
