#include "commands/engine/engine_install.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "commands/api/archive_step.hpp"
#include "commands/api/progress.hpp"
#include "commands/api/signed_request.hpp"
#include "commands/api/texts.hpp"
#include "commands/engine/display_path.hpp"
#include "platform/zip.hpp"
#include "utils/failure.hpp"
#include "utils/fs.hpp"

namespace nuvo {
namespace {

namespace fs = std::filesystem;
using api::ProgressPayload;

constexpr std::string_view kHubPath = "/nuvo/hub/engine/";

constexpr std::string_view kPayloadNotObject = "payload не объект";
constexpr std::string_view kUrlMissing = "url отсутствует";
constexpr std::string_view kDownloadStatusPrefix = "Ошибка скачивания: HTTP ";
constexpr std::string_view kZipOpenErrorPrefix = "Ошибка открытия zip: ";
constexpr std::string_view kEngineNotInArchive = "Engine.exe не найден в архиве";
constexpr std::string_view kInstalledPrefix = "Engine установлен: ";

constexpr std::string_view kGettingMetadata = "Getting metadata...";
constexpr std::string_view kDownloadingArchive = "Downloading archive...";
constexpr std::string_view kExtractingArchive = "Extracting archive...";
constexpr std::string_view kSuccessfullyInstalled = "Successfully installed.";

std::string chunk_message(std::uint64_t received, std::uint64_t total) {
  return "Downloaded " + std::to_string(received) + " from " + std::to_string(total) + " bytes";
}

// The index of the first entry whose whole name, folders included, ends with "Engine.exe"
// (byte-wise, so "bin/Engine.exe" and "MyEngine.exe" match and "engine.exe" does not); none
// when there is no such entry. An entry that cannot be read on the way is the reader's error.
std::expected<std::optional<std::size_t>, std::string> find_engine_entry(
    const platform::ZipArchive& archive) {
  for (std::size_t index = 0; index < archive.size(); ++index) {
    auto entry = archive.entry(index);
    if (!entry) return std::unexpected(entry.error());
    if (entry->name.ends_with(kEngineFileName)) return index;
  }
  return std::nullopt;
}

// The install is done whatever happens here: the store is only its record.
void record_install(AppHandle& app, const std::string& path, const nlohmann::json& release) {
  auto opened = app.store(api::kEngineStoreFile);
  if (!opened || !*opened) return;
  shell::Store& store = **opened;
  store.set("is_installed", true);
  store.set("path", path);
  // A member that is absent or not text leaves the earlier value in place.
  if (auto id = release.find("id"); id != release.end() && id->is_string())
    store.set("version.id", *id);  // one key with a dot in its name, not a nested object
  if (auto version = release.find("version"); version != release.end() && version->is_string())
    store.set("version", *version);
  (void)store.save();
}

// The entry rule of the engine archive: the first entry named ...Engine.exe becomes `target`,
// replaced only once its new content is whole.
std::expected<void, std::string> unpack_engine(platform::ZipArchive& archive,
                                               const fs::path& target) {
  auto chosen = find_engine_entry(archive);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return fail(kEngineNotInArchive);
  // Written beside the old engine and renamed over it, so a failure leaves the old one whole, two
  // installs at once never write one file together, and a running engine keeps its own file (it
  // is not stopped first).
  if (auto written = archive.extract_replacing(**chosen, target, kExecutableMode); !written)
    return fail(written.error().message);
  return {};
}

}  // namespace

CommandResult engine_install(AppHandle& app, std::string_view id, const api::Endpoints& endpoints) {
  api::emit_progress(app, ProgressPayload::step("metadata", 0, kGettingMetadata));

  // The hub: its status is never looked at, only whether its body holds a location.
  api::SignedRequest hub;
  hub.request = [&] { return api::get(endpoints.api(std::string(kHubPath) + api::path_segment(id))); };
  hub.app = &app;
  hub.reply.json_prefix = api::kRuJsonParseErrorPrefix;
  auto release = api::send_signed(hub);
  if (!release) return fail(release.error());
  if (!release->is_object()) return fail(kPayloadNotObject);
  const auto url = release->find("url");
  if (url == release->end() || !url->is_string()) return fail(kUrlMissing);

  fs::path target;
  api::ArchiveStep step;
  step.downloading = kDownloadingArchive;
  step.status_prefix = kDownloadStatusPrefix;
  step.chunk_message = chunk_message;
  step.extracting = kExtractingArchive;
  step.open_error_prefix = kZipOpenErrorPrefix;
  step.unpack = [&target](platform::ZipArchive& archive,
                          const api::EntryDone&) -> std::expected<void, std::string> {
    auto data_dir = app_data_dir();
    if (!data_dir) return fail(data_dir.error());
    target = *data_dir / kEngineFileName;
    return unpack_engine(archive, target);
  };
  if (auto installed = api::download_and_unpack(app, url->get_ref<const std::string&>(), step);
      !installed)
    return fail(installed.error());

  api::emit_progress(app, ProgressPayload::step("install", 100, kSuccessfullyInstalled));
  const std::string shown = display_path(target);
  record_install(app, shown, *release);
  app.emit(kEngineInstalledEvent, nullptr);
  return nlohmann::json(std::string(kInstalledPrefix) + shown);
}

}  // namespace nuvo
