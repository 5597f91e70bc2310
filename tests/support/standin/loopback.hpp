// Two servers on loopback beside the stand-in, for the replies it cannot give over TLS:
//
//   PlainHttpServer plain(body);    // plain HTTP: every GET answers 200 with `body`
//   ... a redirect from the stand-in to plain.url("/engine.zip") ...
//   plain.requests();               // how many it took
//
//   SilentServer silent;            // takes connections and never answers, not even TLS
//   silent.wait_for_connections(40, 60s);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nuvo::standin {

// Accepts connections on an ephemeral loopback port in a thread of its own, handing each to
// `on_connection` (which owns it and closes it); stops and joins when it goes.
class LoopbackListener {
 public:
  LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  virtual ~LoopbackListener();

  // 0 when no port could be had.
  [[nodiscard]] int port() const { return port_; }

 protected:
  // Starts accepting; called by the derived class once it is ready.
  void start();
  // Runs on the accepting thread.
  virtual void on_connection(int fd) = 0;
  // Ends the accepting thread; the derived class's destructor calls it first.
  void stop();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class PlainHttpServer final : public LoopbackListener {
 public:
  explicit PlainHttpServer(std::string body);
  ~PlainHttpServer() override;

  // "http://127.0.0.1:<port>" + path.
  [[nodiscard]] std::string url(std::string_view path) const;
  [[nodiscard]] std::size_t requests() const;

 private:
  void on_connection(int fd) override;

  std::string body_;
  mutable std::mutex mutex_;
  std::size_t requests_ = 0;
};

class SilentServer final : public LoopbackListener {
 public:
  SilentServer();
  ~SilentServer() override;

  // Waits until `count` connections are held; false when `timeout` passes first.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout);

 private:
  void on_connection(int fd) override;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> held_;
};

}  // namespace nuvo::standin
