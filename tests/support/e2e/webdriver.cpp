/*
 * Drives WebKitWebDriver over its HTTP JSON interface, using libcurl and nlohmann::json.
 * webdriver_request is the one transport: it sends a request and turns transport, parse and
 * protocol failures into error strings. WebDriverServer::start runs the driver on a free loopback
 * port and polls /status until it answers. WebDriverSession::create opens a session, and every
 * later command goes through call, which needs the session id until close clears it. Screenshots
 * arrive as Base64 PNG text, decoded here and retried until the page shows more than one flat
 * colour.
 */
#include "e2e/webdriver.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace nuvo::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The W3C name of the member that carries an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

void init_curl() {
  static std::once_flag once;
  // curl_global_init must run once per process before any handle is made; call_once keeps
  // concurrent first requests from running it twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl write callback: appends each chunk to the std::string passed as CURLOPT_WRITEDATA.
// Returning fewer bytes than given would make libcurl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A free loopback port: bind to port 0 and ask which one the kernel chose. Another program could
// take it before the driver does; start() then tries again with another.
std::expected<int, std::string> free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return std::unexpected("cannot find a free port");
  }
  // The socket is closed before the driver binds, so the port is only probably free; the number is
  // read before the close.
  close(fd);
  return ntohs(addr.sin_port);
}

// Returns an empty string for anything that is not an object holding the element key as a string;
// callers treat empty as failure.
std::string element_id(const json& value) {
  if (value.is_object() && value.contains(kElementKey) && value[kElementKey].is_string()) {
    return value[kElementKey].get<std::string>();
  }
  return {};
}

}  // namespace

// One synchronous request with a fresh handle. A transport failure, a body that is not a JSON
// object, an HTTP status of 400 or more, or a "value" object with an "error" member each become an
// error string; otherwise the "value" member (null when absent) is returned.
std::expected<nlohmann::json, std::string> webdriver_request(const std::string& method,
                                                             const std::string& url,
                                                             const std::optional<json>& body,
                                                             std::chrono::milliseconds timeout) {
  init_curl();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("curl_easy_init failed");
  std::string response;
  std::string payload = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters in a process that also spawns
  // and signals children.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Requests go straight to the loopback driver even when proxy variables are set in the
  // environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // timeout bounds the whole request; connecting alone gets at most 2 s.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  if (method == "POST") {
    // A POST with no body still sends the empty JSON object, since the driver expects a JSON body
    // on every POST.
    if (!body) payload = "{}";
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status is read before cleanup, because the handle is gone afterwards; it stays 0 when no
  // response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    return std::unexpected(method + " " + url + ": " + curl_easy_strerror(rc));
  }
  // Parsing without exceptions: bad JSON yields a discarded value instead of throwing.
  json answer = json::parse(response, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    // At most 200 characters of the body go into the message, enough to see what answered.
    return std::unexpected(method + " " + url + ": HTTP " + std::to_string(status) +
                           ", not JSON: " + response.substr(0, 200));
  }
  json value = answer.contains("value") ? answer["value"] : json();
  if (status >= 400 || (value.is_object() && value.contains("error"))) {
    // The error text is "<error>: <message>", with "error" standing in when the answer names none.
    std::string text = value.value("error", "error") + ": " + value.value("message", "");
    return std::unexpected(text + " (HTTP " + std::to_string(status) + ")");
  }
  return value;
}

std::expected<WebDriverServer, std::string> WebDriverServer::start(
    const std::vector<std::string>& env, const std::filesystem::path& logs,
    std::chrono::milliseconds timeout) {
  const char* override_path = std::getenv("NUVO_WEBDRIVER");
  // NUVO_WEBDRIVER, when set and non-empty, names the driver program instead of the one found on
  // PATH.
  const std::string program = override_path && *override_path ? override_path : "WebKitWebDriver";
  const auto deadline = Clock::now() + timeout;
  std::string last_error;
  // Up to three ports are tried within one shared deadline. Failing to find a port or to spawn
  // ends the search at once, while a driver that exits early leads to a new attempt on another
  // port.
  for (int attempt = 0; attempt < 3 && Clock::now() < deadline; ++attempt) {
    auto port = free_port();
    if (!port) return std::unexpected(port.error());
    SpawnOptions spec;
    spec.argv = {program, "--port=" + std::to_string(*port)};
    spec.env = env;
    spec.stdout_path = logs / "webdriver.log";
    spec.stderr_path = logs / "webdriver.err.log";
    auto process = Process::spawn(spec);
    if (!process) return std::unexpected(process.error());
    const std::string url = "http://127.0.0.1:" + std::to_string(*port);
    // Ready once /status answers; a driver that lost the port to someone else exits at once.
    while (Clock::now() < deadline && process->running()) {
      auto status =
          webdriver_request("GET", url + "/status", std::nullopt, std::chrono::milliseconds(1000));
      if (status) {
        WebDriverServer server;
        server.process_ = std::move(*process);
        server.url_ = url;
        return server;
      }
      // Connection refused is expected while the driver is still starting; the last error is kept
      // for the final message.
      last_error = status.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running means the deadline passed, so no further attempt is made. Leaving the loop
    // destroys process, whose destructor ends its tree.
    if (process->running()) break;
    // -1 stands in when no exit code was recorded.
    last_error = "WebKitWebDriver exited with " + std::to_string(process->exit_code().value_or(-1));
  }
  return std::unexpected("WebKitWebDriver did not come up: " + last_error + " (see " +
                         (logs / "webdriver.err.log").string() + ")");
}

WebDriverSession::WebDriverSession(std::string server_url, std::string id, json capabilities)
    : server_url_(std::move(server_url)),
      id_(std::move(id)),
      capabilities_(std::move(capabilities)) {}

// The id is taken out of other, so the moved-from session's destructor finds it empty and sends no
// DELETE.
WebDriverSession::WebDriverSession(WebDriverSession&& other) noexcept
    : server_url_(std::move(other.server_url_)),
      id_(std::exchange(other.id_, {})),
      capabilities_(std::move(other.capabilities_)) {}

// A failure to close is ignored, since a destructor has nowhere to report it.
WebDriverSession::~WebDriverSession() { (void)close(); }

std::expected<WebDriverSession, std::string> WebDriverSession::create(
    const std::string& server_url, const BrowserOptions& browser,
    std::chrono::milliseconds timeout) {
  json options = {{"binary", browser.binary.string()}, {"args", browser.args}};
  // The browser binary and its arguments go under webkitgtk:browserOptions in alwaysMatch, so the
  // driver must honour them.
  json body = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
  auto value = webdriver_request("POST", server_url + "/session", body, timeout);
  if (!value) return std::unexpected("new session: " + value.error());
  // A reply without a string sessionId cannot be used, because every later command needs that id
  // in its path.
  if (!value->is_object() || !(*value)["sessionId"].is_string()) {
    return std::unexpected("new session: no sessionId in " + value->dump());
  }
  return WebDriverSession(server_url, (*value)["sessionId"].get<std::string>(),
                          value->value("capabilities", json::object()));
}

std::expected<json, std::string> WebDriverSession::call(const std::string& method,
                                                        const std::string& path,
                                                        const std::optional<json>& body) {
  // Once close has run, commands fail here without a request.
  if (id_.empty()) return std::unexpected("the session is closed");
  // Each command may take up to 60 s, which covers page loads and long scripts.
  return webdriver_request(method, server_url_ + "/session/" + id_ + path, body,
                           std::chrono::seconds(60));
}

std::expected<void, std::string> WebDriverSession::set_timeouts(std::optional<int> script,
                                                                std::optional<int> page_load,
                                                                std::optional<int> implicit) {
  // Only the timeouts passed are sent; with none given the body is the empty object.
  json body = json::object();
  if (script) body["script"] = *script;
  if (page_load) body["pageLoad"] = *page_load;
  if (implicit) body["implicit"] = *implicit;
  auto value = call("POST", "/timeouts", body);
  if (!value) return std::unexpected(value.error());
  return {};
}

std::expected<json, std::string> WebDriverSession::execute(std::string_view script,
                                                           const json& args) {
  return call("POST", "/execute/sync", json{{"script", script}, {"args", args}});
}

std::expected<json, std::string> WebDriverSession::execute_async(std::string_view script,
                                                                 const json& args) {
  return call("POST", "/execute/async", json{{"script", script}, {"args", args}});
}

std::expected<std::string, std::string> WebDriverSession::find_element(std::string_view css) {
  auto value = call("POST", "/element", json{{"using", "css selector"}, {"value", css}});
  if (!value) return std::unexpected(value.error());
  auto id = element_id(*value);
  if (id.empty()) return std::unexpected("find element: no element reference in " + value->dump());
  return id;
}

std::expected<std::vector<std::string>, std::string> WebDriverSession::find_elements(
    std::string_view css) {
  auto value = call("POST", "/elements", json{{"using", "css selector"}, {"value", css}});
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> ids;
  for (const auto& item : *value) {
    auto id = element_id(item);
    if (id.empty()) return std::unexpected("find elements: bad reference " + item.dump());
    ids.push_back(id);
  }
  return ids;
}

std::expected<std::string, std::string> WebDriverSession::wait_for_element(
    std::string_view css, std::chrono::milliseconds timeout) {
  // Resolves as soon as the selector matches, watching DOM mutations; gives up at the timeout.
  static constexpr std::string_view kScript = R"JS(
    const [selector, timeout, done] = arguments;
    const found = document.querySelector(selector);
    if (found) { done(true); return; }
    const observer = new MutationObserver(() => {
      if (document.querySelector(selector)) { observer.disconnect(); clearTimeout(timer); done(true); }
    });
    observer.observe(document, {childList: true, subtree: true, attributes: true});
    const timer = setTimeout(() => { observer.disconnect(); done(false); }, timeout);
  )JS";
  const auto ms = static_cast<int>(timeout.count());
  // The driver's script timeout is set 5 s beyond the script's own, so the script reports false
  // itself instead of being cut off; a 10000 ms wait sets 15000 ms. That setting stays in force
  // for later scripts in the session.
  if (auto set = set_timeouts(ms + 5000, std::nullopt, std::nullopt); !set) {
    return std::unexpected(set.error());
  }
  auto appeared = execute_async(kScript, json::array({css, ms}));
  if (!appeared) return std::unexpected(appeared.error());
  if (*appeared != true) {
    return std::unexpected("no element matches \"" + std::string(css) + "\" after " +
                           std::to_string(ms) + " ms");
  }
  // The script only answers true or false, so a second lookup fetches the element reference.
  return find_element(css);
}

std::expected<std::string, std::string> WebDriverSession::element_text(const std::string& element) {
  auto value = call("GET", "/element/" + element + "/text");
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected("element text: not a string");
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> WebDriverSession::element_attribute(
    const std::string& element, std::string_view name) {
  auto value = call("GET", "/element/" + element + "/attribute/" + std::string(name));
  if (!value) return std::unexpected(value.error());
  // A null value means the element has no such attribute, which is returned as an empty optional
  // rather than an error.
  if (value->is_null()) return std::optional<std::string>();
  // Any other non-string value comes back as its JSON text; a boolean true becomes "true".
  if (!value->is_string()) return std::optional<std::string>(value->dump());
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<void, std::string> WebDriverSession::switch_to_frame(const std::string& element) {
  auto value = call("POST", "/frame", json{{"id", {{kElementKey, element}}}});
  if (!value) return std::unexpected(value.error());
  return {};
}

std::expected<void, std::string> WebDriverSession::switch_to_parent_frame() {
  auto value = call("POST", "/frame/parent", json::object());
  if (!value) return std::unexpected(value.error());
  return {};
}

std::expected<void, std::string> WebDriverSession::navigate(const std::string& url) {
  auto value = call("POST", "/url", json{{"url", url}});
  if (!value) return std::unexpected(value.error());
  return {};
}

std::expected<std::string, std::string> WebDriverSession::current_url() {
  auto value = call("GET", "/url");
  if (!value) return std::unexpected(value.error());
  // A value that is not a string is returned as its JSON text instead of failing.
  return value->is_string() ? value->get<std::string>() : value->dump();
}

std::expected<std::string, std::string> WebDriverSession::title() {
  auto value = call("GET", "/title");
  if (!value) return std::unexpected(value.error());
  return value->is_string() ? value->get<std::string>() : value->dump();
}

std::expected<std::vector<std::uint8_t>, std::string> WebDriverSession::screenshot() {
  auto value = call("GET", "/screenshot");
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected("screenshot: not a string");
  return decode_base64(value->get<std::string>());
}

std::expected<void, std::string> WebDriverSession::wait_for_frames() {
  // The callback is the last argument, appended by the async execute; two nested animation frames
  // let changes made before the call reach a painted frame before the screenshot.
  auto done = execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<Image, std::string> WebDriverSession::wait_for_painted_screenshot(
    std::chrono::milliseconds timeout) {
  // The deadline is checked only after a screenshot, so even a zero timeout takes one. Any request
  // or decoding error ends the wait at once; there is no sleep beyond the two frames.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto frames = wait_for_frames(); !frames) return std::unexpected(frames.error());
    auto png = screenshot();
    if (!png) return std::unexpected(png.error());
    auto image = decode_png(*png);
    if (!image) return std::unexpected("screenshot: " + image.error());
    if (!is_one_flat_colour(*image)) return image;
    if (Clock::now() >= deadline) {
      return std::unexpected("every screenshot for " + std::to_string(timeout.count()) +
                             " ms was one flat colour");
    }
  }
}

std::expected<void, std::string> WebDriverSession::close() {
  if (id_.empty()) return {};
  auto value = webdriver_request("DELETE", server_url_ + "/session/" + id_, std::nullopt,
                                 std::chrono::seconds(30));
  // The id is cleared even when the DELETE fails, so close is never retried and later commands
  // report a closed session.
  id_.clear();
  if (!value) return std::unexpected(value.error());
  return {};
}

// Decodes standard Base64: whitespace is skipped, any other character outside the alphabet is
// rejected, and after the first '=' only more padding or whitespace may follow. The number of '='
// signs is not counted.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::array<int, 256> table;
  table.fill(-1);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  bool padding = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0 || padding) return std::unexpected("not Base64");
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    // Four characters carry 24 bits, which are emitted as three bytes from the high byte down.
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // One leftover character holds only 6 bits, too few for a byte.
  if (count == 1) return std::unexpected("not Base64: dangling character");
  // Two leftover characters hold 12 bits; the top 8 are one byte and the low 4 padding bits are
  // dropped.
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (count == 3) {
    // Three leftover characters hold 18 bits; shifting right by 10 and by 2 gives two bytes, and
    // the 2 padding bits are dropped.
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

}  // namespace nuvo::e2e
