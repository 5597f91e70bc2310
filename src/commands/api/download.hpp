// Downloading an archive (the engine's, a plugin's) whole into memory, from the location that the
// download hub names:
//
//   api::ArchiveDownload how;
//   how.status_prefix = "Download failed: HTTP ";
//   how.on_start = [&] { ... the "download" stage's start event ... };
//   how.on_chunk = [&](std::uint64_t received, std::uint64_t total) { ... a chunk event ... };
//   auto archive = api::download_archive(url, how);   // the bytes, or one error text
//
// The rule, in its order: the location must be an absolute https URL (checked before on_start,
// so a refused location sends no download event); a plain GET with a client of its own (or the
// caller's), without the bearer token or the device headers, whose redirects may lead to https
// locations only (any other fails the send with the client's text); exactly status 200; a
// Content-Length header; a buffer reserved from that length in one piece (platform::LargeBuffer,
// whose memory is made ready a bounded distance ahead of the writes, so an announced length
// costs address space, not memory, and goes back to the system when it ends); then
// the body read chunk by chunk, on_chunk after each. Nothing goes to disk.
//
// A chunk is a read of `read_size` bytes (the last one whatever is left), not each piece the
// client hands over: over TLS those are 16 KB records, which would make thousands of progress
// events per archive, each travelling to every page that listens. At 512 KiB an engine archive
// of 200 MB gives about 400.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commands/api/client.hpp"
#include "platform/large_buffer.hpp"

namespace nuvo::api {

inline constexpr std::string_view kArchiveUrlNotHttps = "Archive URL must use HTTPS";
inline constexpr std::string_view kNoContentLength = "Can't get content length";

// The largest archive taken, 2 GiB: the archive is held whole in memory beside its extracted
// entry, and no engine or plugin comes near this size. An announced length above it, or a body
// that grows past it, fails with archive_too_large_text.
inline constexpr std::uint64_t kMaxArchiveLength = std::uint64_t{2} << 30;

// The size of one chunk of the body, the unit of the per-chunk progress events.
inline constexpr std::uint64_t kArchiveReadSize = std::uint64_t{512} << 10;

// "Archive too large: N bytes, at most M bytes are accepted".
[[nodiscard]] std::string archive_too_large_text(std::uint64_t length, std::uint64_t limit);
// "Cannot reserve N bytes for the archive: out of memory".
[[nodiscard]] std::string archive_no_memory_text(std::uint64_t length);

// Whether `location` parses as an absolute URL whose scheme is https (in any letter case); blanks
// and control characters around it are ignored, as the request ignores them.
[[nodiscard]] bool is_https_url(std::string_view location);

struct ArchiveDownload {
  // Put before the status text ("404 Not Found") of a reply other than 200.
  std::string status_prefix;
  // After the HTTPS rule has passed, before the request is sent.
  std::function<void()> on_start;
  // After each chunk: the bytes received so far and the announced length. Also once for the
  // bytes of an unfinished chunk when the body ends or breaks off, so the last event tells what
  // arrived.
  std::function<void(std::uint64_t received, std::uint64_t total)> on_chunk;
  std::uint64_t max_length = kMaxArchiveLength;
  std::uint64_t read_size = kArchiveReadSize;
  // A client of the caller's to download with; null: a fresh one for the download.
  Client* client = nullptr;
};

// The archive's bytes, or the first failure's text: kArchiveUrlNotHttps, the HTTP client's text
// (request not sent, a chunk not read), status_prefix + the status text, kNoContentLength, or
// the too-large and no-memory texts above. Never throws, not even when memory runs out.
[[nodiscard]] std::expected<platform::LargeBuffer, std::string> download_archive(
    std::string_view location, const ArchiveDownload& how);

}  // namespace nuvo::api
