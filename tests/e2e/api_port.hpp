// The tests that put the stand-in of the maker's servers on the build's own API address.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

#include <expected>
#include <memory>
#include <string>

#include "build_settings.hpp"
#include "standin/demo.hpp"
#include "standin/standin.hpp"

namespace nuvo::e2e {

// The loopback port of an HTTPS address of the build; none when it names another host.
inline std::optional<int> loopback_port_of_base(std::string_view base) {
  for (std::string_view prefix : {"https://localhost:", "https://127.0.0.1:"}) {
    if (!base.starts_with(prefix)) continue;
    base.remove_prefix(prefix.size());
    int port = 0;
    auto [end, error] = std::from_chars(base.data(), base.data() + base.size(), port);
    if (error == std::errc() && end == base.data() + base.size()) return port;
  }
  return std::nullopt;
}

// The loopback port of the build's API address; none when it names another host.
inline std::optional<int> loopback_api_port() { return loopback_port_of_base(settings::api_base); }

// Likewise for the webhook address (the run flags and the configuration).
inline std::optional<int> loopback_webhook_port() {
  return loopback_port_of_base(settings::webhook_base);
}

// The stand-in of the maker's servers on `port`, serving its demo content.
inline std::expected<std::unique_ptr<standin::StandIn>, std::string> demo_standin_on(
    int port, std::optional<int> webhook_port = std::nullopt,
    standin::DemoRecords records = standin::DemoRecords::sound) {
  standin::Options on_port;
  on_port.ports = {port};
  if (webhook_port) on_port.ports.push_back(*webhook_port);
  auto server = standin::StandIn::start(on_port);
  if (server) standin::serve_demo_content(**server, {}, records);
  return server;
}

}  // namespace nuvo::e2e
