#include "commands/api/download.hpp"

#include <curl/curl.h>

#include <optional>
#include <span>

#include "commands/api/client.hpp"
#include "commands/api/status.hpp"

namespace nuvo::api {

std::string archive_too_large_text(std::uint64_t length, std::uint64_t limit) {
  return "Archive too large: " + std::to_string(length) + " bytes, at most " +
         std::to_string(limit) + " bytes are accepted";
}

std::string archive_no_memory_text(std::uint64_t length) {
  return "Cannot reserve " + std::to_string(length) + " bytes for the archive: out of memory";
}

namespace {

// A URL parser of the web platform ignores blanks and control characters around the text.
std::string_view trim_blanks_and_controls(std::string_view text) {
  const auto outside = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && outside(text.front())) text.remove_prefix(1);
  while (!text.empty() && outside(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_https_url(std::string_view location) {
  // libcurl's own parser, so the check agrees with what the request would go to.
  const std::string text(trim_blanks_and_controls(location));
  if (text.find('\0') != std::string::npos) return false;
  CURLU* url = curl_url();
  if (url == nullptr) return false;
  bool https = false;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
      https = std::string_view(scheme) == "https";  // libcurl hands the scheme in lower case
      curl_free(scheme);
    }
  }
  curl_url_cleanup(url);
  return https;
}

std::expected<platform::LargeBuffer, std::string> download_archive(std::string_view location,
                                                                   const ArchiveDownload& how) {
  if (!is_https_url(location)) return std::unexpected(std::string(kArchiveUrlNotHttps));
  if (how.on_start) how.on_start();

  std::optional<Client> fresh;
  auto client = given_or_fresh(how.client, fresh);
  if (!client) return std::unexpected(client.error());
  // Archives come from wherever the hub points: neither the token nor the device headers go
  // there.
  Request request = get(std::string(trim_blanks_and_controls(location)));
  request.https_only = true;
  auto reply = (*client)->send(request);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status() != 200)
    return std::unexpected(how.status_prefix + status_text(reply->status()));
  const auto total = reply->content_length();
  if (!total) return std::unexpected(std::string(kNoContentLength));
  if (*total > how.max_length)
    return std::unexpected(archive_too_large_text(*total, how.max_length));

  auto buffer = platform::LargeBuffer::reserve(static_cast<std::size_t>(*total));
  if (!buffer) return std::unexpected(archive_no_memory_text(*total));

  std::optional<std::string> stopped;
  std::uint64_t reported = 0;
  const auto report = [&] {
    if (buffer->size() == reported) return;
    reported = buffer->size();
    // This runs inside the client's C callback, which no exception may cross; and a progress
    // event that cannot be sent is not a failed download.
    try {
      if (how.on_chunk) how.on_chunk(buffer->size(), *total);
    } catch (...) {
    }
  };
  auto read = reply->read_body([&](std::string_view chunk) {
    const std::uint64_t grown = buffer->size() + chunk.size();
    // Longer than announced: the buffer grows, but never past the limit.
    if (grown > how.max_length) {
      stopped = archive_too_large_text(grown, how.max_length);
      return false;
    }
    if (!buffer->append({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()})) {
      stopped = archive_no_memory_text(grown);
      return false;
    }
    if (buffer->size() - reported >= how.read_size) report();
    return true;
  });
  report();
  if (stopped) return std::unexpected(std::move(*stopped));
  if (!read) return std::unexpected(read.error());
  return std::move(*buffer);
}

}  // namespace nuvo::api
