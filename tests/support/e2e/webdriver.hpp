// WebKitWebDriver on a free loopback port, and a small W3C WebDriver client over libcurl: enough
// to start the program through the driver, run script in its page, find elements and take
// screenshots. Every call answers a value or the driver's own error text.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/image.hpp"
#include "e2e/process.hpp"

namespace nuvo::e2e {

class WebDriverServer {
 public:
  // Starts WebKitWebDriver (its path from NUVO_WEBDRIVER, else found in PATH) with `env` as its
  // environment, which the browser it launches inherits; waits until /status answers.
  [[nodiscard]] static std::expected<WebDriverServer, std::string> start(
      const std::vector<std::string>& env, const std::filesystem::path& logs,
      std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // "http://127.0.0.1:PORT"
  const std::string& url() const { return url_; }
  pid_t pid() const { return process_.pid(); }
  Process& process() { return process_; }

 private:
  Process process_;
  std::string url_;
};

// One HTTP exchange with the driver: the "value" member of its answer, or its error.
[[nodiscard]] std::expected<nlohmann::json, std::string> webdriver_request(
    const std::string& method, const std::string& url, const std::optional<nlohmann::json>& body,
    std::chrono::milliseconds timeout);

struct BrowserOptions {
  std::filesystem::path binary;  // absolute path of the program the driver starts
  std::vector<std::string> args;
};

class WebDriverSession {
 public:
  // POST /session with webkitgtk:browserOptions; the driver starts the binary and waits for its
  // automation session.
  [[nodiscard]] static std::expected<WebDriverSession, std::string> create(
      const std::string& server_url, const BrowserOptions& browser,
      std::chrono::milliseconds timeout = std::chrono::seconds(60));

  WebDriverSession(WebDriverSession&& other) noexcept;
  WebDriverSession& operator=(WebDriverSession&&) = delete;
  WebDriverSession(const WebDriverSession&) = delete;
  // Deletes the session (the driver then ends the browser) when close was not called.
  ~WebDriverSession();

  const std::string& id() const { return id_; }
  const nlohmann::json& capabilities() const { return capabilities_; }

  // The W3C timeouts, in milliseconds; an unset member is left as it is.
  [[nodiscard]] std::expected<void, std::string> set_timeouts(std::optional<int> script,
                                                              std::optional<int> page_load,
                                                              std::optional<int> implicit);

  // Runs a function body in the page: `return ...;` gives the result.
  [[nodiscard]] std::expected<nlohmann::json, std::string> execute(
      std::string_view script, const nlohmann::json& args = nlohmann::json::array());
  // Runs a function body whose last argument is the callback that delivers the result.
  [[nodiscard]] std::expected<nlohmann::json, std::string> execute_async(
      std::string_view script, const nlohmann::json& args = nlohmann::json::array());

  // Element references by CSS selector (the implicit timeout applies).
  [[nodiscard]] std::expected<std::string, std::string> find_element(std::string_view css);
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> find_elements(
      std::string_view css);
  // Waits, watching the document for changes, until an element matches; the page renders its
  // content by script after the load, so a lookup right after the start may be too early.
  [[nodiscard]] std::expected<std::string, std::string> wait_for_element(
      std::string_view css, std::chrono::milliseconds timeout);

  [[nodiscard]] std::expected<std::string, std::string> element_text(const std::string& element);
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> element_attribute(
      const std::string& element, std::string_view name);

  // Scripts and lookups then run inside the frame that `element` (an iframe) shows, or again in
  // the frame's parent.
  [[nodiscard]] std::expected<void, std::string> switch_to_frame(const std::string& element);
  [[nodiscard]] std::expected<void, std::string> switch_to_parent_frame();

  [[nodiscard]] std::expected<void, std::string> navigate(const std::string& url);
  [[nodiscard]] std::expected<std::string, std::string> current_url();
  [[nodiscard]] std::expected<std::string, std::string> title();

  // The viewport as PNG bytes: the last frame the page rendered, which may predate a change
  // made just before.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> screenshot();
  // Waits until the page has rendered two more animation frames.
  [[nodiscard]] std::expected<void, std::string> wait_for_frames();
  // Screenshots, each after wait_for_frames, until one is not a single flat colour.
  [[nodiscard]] std::expected<Image, std::string> wait_for_painted_screenshot(
      std::chrono::milliseconds timeout);

  // DELETE the session.
  [[nodiscard]] std::expected<void, std::string> close();

 private:
  WebDriverSession(std::string server_url, std::string id, nlohmann::json capabilities);
  [[nodiscard]] std::expected<nlohmann::json, std::string> call(
      const std::string& method, const std::string& path,
      const std::optional<nlohmann::json>& body = std::nullopt);

  std::string server_url_;
  std::string id_;
  nlohmann::json capabilities_;
};

// Standard Base64 (padding optional, whitespace ignored).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(
    std::string_view text);

}  // namespace nuvo::e2e
