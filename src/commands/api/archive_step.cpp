/*
 * Downloads the archive through download_archive, turning its start and chunk callbacks into
 * "download" progress events, then sends an "extract" step, opens the bytes as a ZIP under
 * step.limits and passes the archive to step.unpack with a per-entry "extract" reporter, returning
 * the first failure's text.
 */
#include "commands/api/archive_step.hpp"

#include <span>
#include <utility>

#include "build_settings.hpp"
#include "commands/api/download.hpp"
#include "commands/api/progress.hpp"

namespace nuvo::api {

platform::ZipLimits install_limits() {
  return {settings::install_max_bytes, static_cast<std::size_t>(settings::install_max_entries)};
}

std::expected<void, std::string> download_and_unpack(AppHandle& app, std::string_view location,
                                                     const ArchiveStep& step) {
  ArchiveDownload how;
  how.status_prefix = step.status_prefix;
  how.client = step.client;
  // These callbacks capture app and step by reference, so they hold only while download_archive
  // runs.
  how.on_start = [&] {
    emit_progress(app, ProgressPayload::step("download", 0, step.downloading));
  };
  how.on_chunk = [&](std::uint64_t received, std::uint64_t total) {
    emit_progress(app, ProgressPayload::fraction("download", percentage(received, total),
                                                 step.chunk_message(received, total)));
  };
  auto bytes = download_archive(location, how);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  emit_progress(app, ProgressPayload::step("extract", 0, step.extracting));
  auto archive = platform::ZipArchive::open(bytes->bytes(), step.limits);
  // The download's own failure texts pass through unchanged, while open failures get
  // step.open_error_prefix.
  if (!archive) return std::unexpected(step.open_error_prefix + archive.error());
  const EntryDone entry_done = [&](std::size_t done, std::size_t count) {
    emit_progress(app, ProgressPayload::fraction("extract", percentage(done, count),
                                                 step.entry_message(done, count)));
  };
  return step.unpack(*archive, entry_done);
}

}  // namespace nuvo::api
