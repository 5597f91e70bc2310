// The archive step of the installs (the engine's, a plugin's): the archive named by the download
// hub is downloaded whole into memory by the archive download rule (download.hpp), then opened
// and unpacked by the caller's entry rule, with the progress events of both on
// "manager:progress". Each install gives its own texts:
//
//   api::ArchiveStep step;
//   step.downloading = "Downloading plugin archive...";
//   step.status_prefix = "Download failed: HTTP ";
//   step.chunk_message = [](std::uint64_t received, std::uint64_t total) {
//     return "Downloaded " + std::to_string(received) + " / " + std::to_string(total) + " bytes";
//   };
//   step.extracting = "Extracting plugin files...";
//   step.open_error_prefix = "Failed to open zip: ";
//   step.entry_message = [](std::size_t done, std::size_t count) {
//     return "Extracted " + std::to_string(done) + " / " + std::to_string(count) + " files";
//   };
//   step.unpack = [&](platform::ZipArchive& archive, const api::EntryDone& entry_done)
//       -> std::expected<void, std::string> {
//     for (std::size_t i = 0; i < archive.size(); ++i) { ...; entry_done(i + 1, archive.size()); }
//     return {};
//   };
//   auto unpacked = api::download_and_unpack(app, url, step);   // or the first failure's text
//
// Its order: the HTTPS rule (a refused location sends no event); {download, 0, downloading}; the
// plain GET, exactly 200, Content-Length, and {download, chunk percentage, chunk_message} after
// each chunk; {extract, 0, extracting}; the archive opened (open_error_prefix + the reader's text
// when it is no ZIP archive); then `unpack`, each entry_done(done, count) sending {extract, entry
// percentage, entry_message}. The failure texts of the download are those of download_archive.
// The archive is opened with `limits`: an archive of too many entries fails to open, and an entry
// whose content goes past its declared size or the install's bound fails the entry rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commands/api/client.hpp"
#include "platform/zip.hpp"
#include "shell/app_handle.hpp"

namespace nuvo::api {

// The build's bound on what one install may write and how many entries its archive may hold.
[[nodiscard]] platform::ZipLimits install_limits();

// Reports that `done` of `count` entries are written out.
using EntryDone = std::function<void(std::size_t done, std::size_t count)>;

struct ArchiveStep {
  std::string downloading;
  std::string status_prefix;
  std::function<std::string(std::uint64_t received, std::uint64_t total)> chunk_message;
  std::string extracting;
  std::string open_error_prefix;
  // For an entry rule that reports its entries; unused otherwise.
  std::function<std::string(std::size_t done, std::size_t count)> entry_message;
  // The entry rule: what goes where out of the opened archive; the first failure's text.
  std::function<std::expected<void, std::string>(platform::ZipArchive& archive,
                                                 const EntryDone& entry_done)>
      unpack;
  // A client of the caller's for the download (install_plugin downloads with its hub request's
  // client); null: a fresh one.
  Client* client = nullptr;
  // What the install may write out of the archive; the build's settings unless a test lowers it.
  platform::ZipLimits limits = install_limits();
};

[[nodiscard]] std::expected<void, std::string> download_and_unpack(AppHandle& app,
                                                                   std::string_view location,
                                                                   const ArchiveStep& step);

}  // namespace nuvo::api
