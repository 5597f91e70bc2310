// Requests per second and latency of get_news against the stand-in of the maker's servers on
// loopback, one new client per call as the program makes them, beside what the same request
// costs with less of the program around it:
//
//   get_news        the whole command: token and client-id files, engine store, device headers,
//                   proxy lookup, a new client, TLS handshake, JSON decode, records, encode
//   api::Client     a new client of ours per request, the same headers prepared once, body read
//   libcurl         a bare easy handle per request with the same headers (libcurl's floor)
//   curl command    the curl program run once per request, as a shell loop would
//
// Run by hand (bench/news_requests.sh); not a test.
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "commands/api/client.hpp"
#include "commands/api/device_headers.hpp"
#include "commands/auth/auth.hpp"
#include "commands/news/news.hpp"
#include "shell/app_handle.hpp"
#include "standin/demo.hpp"
#include "standin/standin.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class BenchApp final : public nuvo::AppHandle {
 public:
  explicit BenchApp(fs::path folder)
      : config_(nuvo::app_config()),
        stores_([folder] { return std::expected<fs::path, std::string>(folder); }) {}
  void emit(std::string_view, const nlohmann::json&) override {}
  const nuvo::AppPackage& package() const override { return package_; }
  const nuvo::AppConfig& config() const override { return config_; }
  std::expected<std::shared_ptr<nuvo::shell::Store>, std::string> store(
      std::string_view file) override {
    return stores_.open(file);
  }
  void exit_immediately(int) override {}

 private:
  nuvo::AppConfig config_;
  nuvo::AppPackage package_;
  nuvo::shell::StoreCollection stores_;
};

struct Figures {
  double per_second = 0;
  double median_ms = 0;
  double p90_ms = 0;
  int failures = 0;
};

// Runs `call` `runs` times after a few warm-up calls; false from `call` counts as a failure.
Figures measure(int runs, const std::function<bool()>& call) {
  for (int i = 0; i < 5; ++i) call();
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  Figures figures;
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    const auto before = Clock::now();
    if (!call()) ++figures.failures;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  const double total_s = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(times.begin(), times.end());
  figures.per_second = runs / total_s;
  figures.median_ms = times[times.size() / 2];
  figures.p90_ms = times[times.size() * 9 / 10];
  return figures;
}

void print(const char* label, const Figures& f) {
  std::printf("%-36s %9.1f %11.2f %9.2f%s\n", label, f.per_second, f.median_ms, f.p90_ms,
              f.failures > 0 ? ("   (" + std::to_string(f.failures) + " failed)").c_str() : "");
}

size_t discard(char*, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(size * count, ' ');
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 300;
  std::string curl_program = "curl";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(10, std::atoi(argv[++i]));
    } else if (arg == "--curl" && i + 1 < argc) {
      curl_program = argv[++i];
    } else {
      std::cerr << "usage: nuvo_bench_news_requests [--runs N] [--curl PROGRAM]\n";
      return 2;
    }
  }

  // A home of its own, signed in with a clear-text token file; no keyring is asked.
  char folder_template[] = "/tmp/nuvo-bench-news-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) return 1;
  const fs::path root = folder_template;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvo-bench/bus", 1);
  fs::create_directories(root / "data" / "Vantoro" / "Nuvo");
  std::ofstream(root / "data" / "Vantoro" / "Nuvo" / ".access") << "tok-bench";

  auto server = nuvo::standin::StandIn::start();
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  nuvo::standin::serve_demo_content(**server);
  ::setenv("SSL_CERT_FILE", (*server)->ca_file().c_str(), 1);
  const nuvo::api::Endpoints endpoints{(*server)->base_url(), (*server)->base_url()};
  const std::string url = endpoints.api("/nuvo/news/get");
  BenchApp app(root / "data" / "com.vantoro.nuvo.manager");

  // The headers of one real call, for the runs that do not build their own.
  nuvo::api::Request prepared = nuvo::api::get(url);
  nuvo::api::add_bearer(prepared, "tok-bench");
  nuvo::api::add_device_headers(prepared, nuvo::api::build_device_headers(app));
  std::vector<std::string> header_lines = {"accept: */*"};
  for (const auto& header : prepared.headers)
    header_lines.push_back(header.name + ": " + header.value);

  std::printf("get_news against the stand-in at %s, %d calls each, one new client per call\n",
              url.c_str(), runs);
  std::printf("%-36s %9s %11s %9s\n", "", "req/s", "median ms", "p90 ms");

  print("get_news (the command)", measure(runs, [&] {
          auto news = nuvo::get_news(app, endpoints);
          return news.has_value() && news->size() == 3;
        }));

  print("api::Client, GET and body", measure(runs, [&] {
          auto client = nuvo::api::Client::create();
          if (!client) return false;
          auto reply = client->send(prepared);
          return reply && reply->text().has_value();
        }));

  const std::string ca_file = (*server)->ca_file().string();
  print("libcurl, fresh easy handle", measure(runs, [&] {
          CURL* easy = curl_easy_init();
          curl_slist* list = nullptr;
          for (const auto& line : header_lines) list = curl_slist_append(list, line.c_str());
          std::string body;
          curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
          curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
          curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
          curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
          curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
          curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
          const bool ok = curl_easy_perform(easy) == CURLE_OK && !body.empty();
          curl_slist_free_all(list);
          curl_easy_cleanup(easy);
          return ok;
        }));

  std::vector<std::string> curl_args = {curl_program, "-sS",      "-o",
                                        "/dev/null",  "--cacert", ca_file};
  for (const auto& line : header_lines) {
    curl_args.push_back("-H");
    curl_args.push_back(line);
  }
  curl_args.push_back(url);
  std::vector<char*> curl_argv;
  for (auto& arg : curl_args) curl_argv.push_back(arg.data());
  curl_argv.push_back(nullptr);
  print("curl command, one process each", measure(std::max(10, runs / 5), [&] {
          pid_t pid = 0;
          if (posix_spawnp(&pid, curl_program.c_str(), nullptr, nullptr, curl_argv.data(),
                           environ) != 0)
            return false;
          int status = 0;
          ::waitpid(pid, &status, 0);
          return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }));

  (*server)->stop();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
