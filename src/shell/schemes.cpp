// The two custom schemes: "app" serves the embedded assets as the local page's origin, "ipc"
// carries the page's calls to native code.
#include <libsoup/soup.h>

#include <string>

#include "platform/json_depth.hpp"
#include "shell/app_impl.hpp"
#include "shell/runtime.hpp"

namespace nuvo::shell {
namespace {

// Picks a content type from the path's ending, checked in table order. For example, "/app.js"
// matches ".js" and gives "text/javascript". A path with no listed ending, or with no extension,
// gets "application/octet-stream".
std::string_view mime_type_for(std::string_view path) {
  struct Known {
    std::string_view ext, mime;
  };
  static constexpr Known known[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".json", "application/json"}, {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".wasm", "application/wasm"},
  };
  for (const auto& k : known)
    if (path.ends_with(k.ext)) return k.mime;
  return "application/octet-stream";
}

void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
            std::string body, SoupMessageHeaders* headers = nullptr) {
  // The body moves to the heap so the GBytes can point at its bytes without a copy. The free
  // function deletes that string when the last reference to the bytes goes, which can be after
  // finish returns.
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  // The length is read before this function drops its own reference to the bytes. From then on the
  // stream keeps the bytes alive.
  gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  std::string type{content_type};
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  bool local_host = host && std::string_view(host) == "localhost";
  // The host points into `parsed`, so the localhost test runs before the unref.
  if (parsed) g_uri_unref(parsed);

  std::optional<std::vector<std::uint8_t>> body;
  if (local_host && impl->context.assets) {
    // A null result from unescaping, for example a malformed escape, leaves `body` empty and so
    // answers 404.
    if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
      body = impl->context.assets->get(decoded);
      g_free(decoded);
    }
  }
  if (!body) {
    finish(request, 404, "text/plain", "Not Found");
    return;
  }
  finish(request, 200, mime_type_for(path), std::string(body->begin(), body->end()));
}

// Reads the whole body in 16 KiB chunks until end of stream. A read error also stops it, keeping
// what was read so far. A request without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

SoupMessageHeaders* cors_headers(const std::string& origin) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only the calling origin may read the answer; the decision itself is made natively.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              origin.empty() ? "null" : origin.c_str());
  // Allows only POST with a Content-Type header, which is what the preflight answered in serve_ipc
  // permits.
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
  return headers;
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  std::string origin;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* o = soup_message_headers_get_one(headers, "Origin")) origin = o;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A preflight gets 204 with the CORS headers, and no command runs. Any other method, or none,
  // goes on to dispatch.
  if (method && std::string_view(method) == "OPTIONS") {
    finish(request, 204, "text/plain", "", cors_headers(origin));
    return;
  }

  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string command;
  if (raw_path) {
    if (char* decoded = g_uri_unescape_string(raw_path, nullptr)) {
      // The name is echoed in error texts, which must stay valid UTF-8.
      gchar* valid = g_utf8_make_valid(decoded, -1);
      command = valid;
      g_free(valid);
      g_free(decoded);
    }
  }
  // Only one leading slash is removed, so "//x" gives "/x".
  if (command.starts_with('/')) command.erase(0, 1);

  Invoke call;
  call.command = command;
  call.origin = origin;
  call.app = impl->self;
  // With no web view, or one this shell does not know, the label stays empty and the id stays 0.
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    if (WindowEntry* w = impl->find(view)) {
      call.window_label = w->label;
      call.webview_id = w->id;
    }
  }

  // The extra reference keeps the request alive until the resolver answers, which may happen after
  // this function returns. The resolver answers once, so the matching unref runs once.
  g_object_ref(request);
  call.resolver = Resolver([impl, request, origin](const CommandResult& result) {
    // The events emitted before this answer reach the pages first.
    impl->flush_events();
    // Success answers 200 with the result as JSON. Failure answers 400 with the error text as a
    // JSON string.
    if (result)
      finish(request, 200, "application/json", json_text(*result), cors_headers(origin));
    else
      finish(request, 400, "application/json", json_text(nlohmann::json(result.error())),
             cors_headers(origin));
    g_object_unref(request);
  });

  // The resolver exists before the body is read, so bad JSON can be answered through it. An empty
  // body keeps `args` as an empty object.
  std::string body = read_body(request);
  if (!body.empty()) {
    // Nesting deeper than the depth guard allows is answered as invalid JSON, without being
    // parsed.
    auto args = platform::json_depth_within(body)
                    ? nlohmann::json::parse(body, nullptr, false)
                    : nlohmann::json(nlohmann::json::value_t::discarded);
    if (args.is_discarded()) {
      call.resolver.resolve(std::unexpected("invalid JSON in the arguments of `" + command + "`"));
      return;
    }
    call.args = std::move(args);
  }
  // Nothing a page sends may take the program down: a command that throws answers an error.
  try {
    dispatch_invoke(*impl, call);
  } catch (const std::exception& e) {
    // If the handler had already answered before it threw, this second answer is dropped by the
    // resolver.
    call.resolver.resolve(std::unexpected("Command " + command + " failed: " + e.what()));
  }
}

}  // namespace

// Both schemes are declared secure and CORS-enabled, and then their handlers are registered.
// `impl` is passed with no destroy function, so it must outlive the web context's requests.
void register_schemes(App::Impl& impl) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  // Secure, so that the page gets secure-context APIs such as crypto.randomUUID.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_web_context_register_uri_scheme(impl.web_context, "app", serve_asset, &impl, nullptr);
  webkit_web_context_register_uri_scheme(impl.web_context, "ipc", serve_ipc, &impl, nullptr);
}

}  // namespace nuvo::shell
