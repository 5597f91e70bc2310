#include "commands/engine/engine_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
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
#include "platform/files.hpp"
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
constexpr std::string_view kStoreNotSavedPrefix =
    "Engine not installed, engine.json was not saved: ";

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

// Before a new engine file takes Engine.exe's place, the store notes it under this key: the new
// file's identity and the version it brings. A kill between the rename and the record leaves the
// note, and settle_engine_record then finds out which file is in place.
constexpr std::string_view kPendingKey = "pending_install";

// Writes the installation's record: `versions` brings "id" and "version" (each only when text).
void write_record(shell::Store& store, const std::string& path, const nlohmann::json& versions) {
  store.set("is_installed", true);
  store.set("path", path);
  // A member that is absent or not text leaves the earlier value in place.
  if (auto id = versions.find("id"); id != versions.end() && id->is_string())
    store.set("version.id", *id);  // one key with a dot in its name, not a nested object
  if (auto version = versions.find("version"); version != versions.end() && version->is_string())
    store.set("version", *version);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino)};
}

// The note of a pending install agrees with the file in place when that file is the one noted.
void settle(shell::Store& store, const fs::path& target) {
  const auto pending = store.get(kPendingKey);
  if (!pending) return;
  if (pending->is_object()) {
    const auto device = pending->find("device");
    const auto inode = pending->find("inode");
    const auto in_place = identity_of(target);
    if (in_place && device != pending->end() && inode != pending->end() &&
        device->is_number_unsigned() && inode->is_number_unsigned() &&
        std::pair{device->get<std::uint64_t>(), inode->get<std::uint64_t>()} == *in_place)
      write_record(store, display_path(target), *pending);
  }
  store.remove(kPendingKey);
  (void)store.save();
}

bool is_engine_leftover(std::string_view name) {
  static const std::string stem = platform::staged_file_stem(kEngineFileName);
  if (name.size() != stem.size() + 6 || !name.starts_with(stem)) return false;
  return std::ranges::all_of(name.substr(stem.size()),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The entry rule of the engine archive: the first entry named ...Engine.exe, written out whole
// beside `target` (so a failure leaves the old engine whole, two installs at once never write one
// file together, and a running engine keeps its own file: it is not stopped first).
std::expected<platform::StagedFile, std::string> unpack_engine(platform::ZipArchive& archive,
                                                               const fs::path& target) {
  auto chosen = find_engine_entry(archive);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return fail(kEngineNotInArchive);
  auto staged = archive.extract_beside(**chosen, target, kExecutableMode);
  if (!staged) return fail(staged.error().message);
  return std::move(*staged);
}

// Puts the staged engine in place and records it, so that file and record agree whenever the
// process is killed: the note first, then the rename, then the record (and the note gone). One
// install at a time goes through these steps. A store that does not open or save fails the
// install before the old engine is replaced: the next start would know of no new one.
std::expected<void, std::string> put_in_place(AppHandle& app, platform::StagedFile& staged,
                                              const fs::path& target,
                                              const nlohmann::json& release) {
  auto one_at_a_time = platform::hold_entry(target.parent_path(), true);
  if (!one_at_a_time) return fail(one_at_a_time.error());
  auto opened = app.store(api::kEngineStoreFile);
  if (!opened) return fail(kStoreNotSavedPrefix, opened.error());
  if (!*opened) return fail(kStoreNotSavedPrefix, "no store");
  shell::Store& store = **opened;
  settle(store, target);

  nlohmann::json note = {{"device", staged.device()}, {"inode", staged.inode()}};
  for (const char* member : {"id", "version"})
    if (auto value = release.find(member); value != release.end() && value->is_string())
      note[member] = *value;
  store.set(kPendingKey, std::move(note));
  if (auto saved = store.save(); !saved) {
    store.remove(kPendingKey);
    return fail(kStoreNotSavedPrefix, saved.error());
  }
  if (auto committed = staged.commit(); !committed) {
    store.remove(kPendingKey);
    (void)store.save();
    return fail(committed.error());
  }
  write_record(store, display_path(target), release);
  store.remove(kPendingKey);
  (void)store.save();
  return {};
}

}  // namespace

CommandResult engine_install(AppHandle& app, std::string_view id, const api::Endpoints& endpoints) {
  api::emit_progress(app, ProgressPayload::step("metadata", 0, kGettingMetadata));

  // The hub: its status is never looked at, only whether its body holds a location.
  api::SignedRequest hub;
  hub.request = [&] {
    return api::get(endpoints.api(std::string(kHubPath) + api::path_segment(id)));
  };
  hub.app = &app;
  hub.reply.json_prefix = api::kRuJsonParseErrorPrefix;
  auto release = api::send_signed(hub);
  if (!release) return fail(release.error());
  if (!release->is_object()) return fail(kPayloadNotObject);
  const auto url = release->find("url");
  if (url == release->end() || !url->is_string()) return fail(kUrlMissing);

  fs::path target;
  std::optional<platform::StagedFile> staged;
  api::ArchiveStep step;
  step.downloading = kDownloadingArchive;
  step.status_prefix = kDownloadStatusPrefix;
  step.chunk_message = chunk_message;
  step.extracting = kExtractingArchive;
  step.open_error_prefix = kZipOpenErrorPrefix;
  step.unpack = [&target, &staged](platform::ZipArchive& archive,
                                   const api::EntryDone&) -> std::expected<void, std::string> {
    auto data_dir = app_data_dir();
    if (!data_dir) return fail(data_dir.error());
    target = *data_dir / kEngineFileName;
    // What a killed install left (a whole engine's size, perhaps) goes before a new one is
    // written.
    platform::sweep_leftovers(*data_dir, is_engine_leftover);
    auto unpacked = unpack_engine(archive, target);
    if (!unpacked) return fail(unpacked.error());
    staged.emplace(std::move(*unpacked));
    return {};
  };
  if (auto installed = api::download_and_unpack(app, url->get_ref<const std::string&>(), step);
      !installed)
    return fail(installed.error());
  if (auto placed = put_in_place(app, *staged, target, *release); !placed)
    return fail(placed.error());

  api::emit_progress(app, ProgressPayload::step("install", 100, kSuccessfullyInstalled));
  const std::string shown = display_path(target);
  app.emit(kEngineInstalledEvent, nullptr);
  return nlohmann::json(std::string(kInstalledPrefix) + shown);
}

void settle_engine_record(AppHandle& app) {
  auto opened = app.store(api::kEngineStoreFile);
  if (!opened || !*opened || !(*opened)->has(kPendingKey)) return;
  auto data_dir = app_data_dir();
  if (!data_dir) return;
  settle(**opened, *data_dir / kEngineFileName);
}

}  // namespace nuvo
