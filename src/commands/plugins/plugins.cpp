/*
 * Talks to the plugin catalogue through signed requests and installs a local plugin's release.
 * Each public call fills an api::SignedRequest with a lambda that builds the request, the app and
 * reply rules, then hands it to api::send_signed. install_plugin chains the rest in order: it
 * reads the record, takes the release id and install path from it, and resolves the target folder.
 * It then asks the hub for the archive's location, downloads and unpacks it into that folder, and
 * only then calls connect_plugin. Each step answers the first failure's text as it got it.
 */
#include "commands/plugins/plugins.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "commands/api/archive_step.hpp"
#include "commands/api/progress.hpp"
#include "commands/api/signed_request.hpp"
#include "commands/plugins/plugin_files.hpp"
#include "platform/zip.hpp"
#include "utils/failure.hpp"
#include "utils/fs.hpp"

namespace nuvo {
namespace {

// Exact comparison, so "Installed" or any other text gives none. fetch_plugins turns that into
// kUnknownStoreTypePrefix followed by the type.
std::optional<std::string_view> store_path(std::string_view store_type) {
  if (store_type == "installed") return "/nuvo/plugins/installed";
  if (store_type == "marketplace") return "/nuvo/plugins/marketplace";
  if (store_type == "installed_local") return "/nuvo/plugins/installed/local";
  return std::nullopt;
}

using api::ProgressPayload;

// Prefix for one plugin's record and its install callback; the id follows as a single path
// segment.
constexpr std::string_view kDetailsPath = "/nuvo/plugins/";
// The hub request appends the plugin id and then the release id's text, each as one segment.
constexpr std::string_view kPluginHubPath = "/nuvo/hub/plugin/";
constexpr std::string_view kInstallCallbackPrefix = "Install callback returned ";

// Answers of read_install_target, one for each step it checks, in the order it checks them.
constexpr std::string_view kNotLocal = "Plugin is not local";
constexpr std::string_view kMissingRelease = "Missing release";
constexpr std::string_view kMissingReleaseId = "Missing release id";
constexpr std::string_view kMissingSettings = "Missing settings";
constexpr std::string_view kMissingConnect = "Missing connect";
constexpr std::string_view kMissingParams = "Missing params";
// The member is "path" inside the params; the text has always named it this way.
constexpr std::string_view kMissingPath = "Missing release.settings.connect.path";
// Set on the hub request's reply rule, so hub failures read differently from those of the lists
// and the record.
constexpr std::string_view kHubReturnedPrefix = "Hub returned ";
constexpr std::string_view kHubJsonErrorPrefix = "Hub JSON error: ";
constexpr std::string_view kMissingHubPayload = "Missing hub payload";
constexpr std::string_view kMissingHubUrl = "Missing hub payload.url";
constexpr std::string_view kDownloadStatusPrefix = "Download failed: HTTP ";
constexpr std::string_view kOpenZipPrefix = "Failed to open zip: ";

// Sent as progress with the steps "metadata", "hub" and "install", or handed to the archive step
// for the download and the extraction.
constexpr std::string_view kGettingMetadata = "Getting plugin metadata...";
constexpr std::string_view kFetchingHub = "Fetching hub data...";
constexpr std::string_view kDownloading = "Downloading plugin archive...";
constexpr std::string_view kExtracting = "Extracting plugin files...";
constexpr std::string_view kInstalled = "Plugin installed successfully";

// A member of an object; none when `value` is not an object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  // Checked first, so an array or a scalar answers none just as an object without the key does.
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// A member that is there but is not an object also answers none, so the caller reports it as
// missing.
const nlohmann::json* object_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* found = member(value, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

// What the install needs of a plugin record.
struct InstallTarget {
  std::string release_id;  // the compact JSON text of release.id: 12, or "r-1" with its quotes
  std::string path;        // release.settings.connect.params.path
};

// Stops at the first gap. `type` must be exactly the string "local". `release` need not be an
// object: a scalar release makes the lookup of `id` answer none, which gives kMissingReleaseId
// rather than kMissingRelease. `path` only has to be a string here; an empty or escaping path is
// refused later by plugin_target_folder.
std::expected<InstallTarget, std::string> read_install_target(const nlohmann::json& record) {
  const nlohmann::json* type = member(record, "type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "local")
    return fail(kNotLocal);
  const nlohmann::json* release = member(record, "release");
  if (release == nullptr) return fail(kMissingRelease);
  const nlohmann::json* id = member(*release, "id");
  if (id == nullptr) return fail(kMissingReleaseId);
  const nlohmann::json* settings = object_member(*release, "settings");
  if (settings == nullptr) return fail(kMissingSettings);
  const nlohmann::json* connect = object_member(*settings, "connect");
  if (connect == nullptr) return fail(kMissingConnect);
  const nlohmann::json* params = object_member(*connect, "params");
  if (params == nullptr) return fail(kMissingParams);
  const nlohmann::json* path = member(*params, "path");
  if (path == nullptr || !path->is_string()) return fail(kMissingPath);
  return InstallTarget{id->dump(), path->get<std::string>()};
}

// For example, 2048 of 10240 bytes gives "Downloaded 2048 / 10240 bytes".
std::string chunk_message(std::uint64_t received, std::uint64_t total) {
  return "Downloaded " + std::to_string(received) + " / " + std::to_string(total) + " bytes";
}

std::string entry_message(std::size_t done, std::size_t count) {
  return "Extracted " + std::to_string(done) + " / " + std::to_string(count) + " files";
}

}  // namespace

std::expected<nlohmann::json, std::string> fetch_plugins(AppHandle& app,
                                                         std::string_view store_type,
                                                         const api::Endpoints& endpoints) {
  // The request lambda holds references to store_type and endpoints, so it is only valid while
  // this call runs.
  api::SignedRequest how;
  // Chosen only once a token is there: signed out, the type is not even looked at.
  how.request = [&]() -> std::expected<api::Request, std::string> {
    const auto path = store_path(store_type);
    if (!path)
      return std::unexpected(std::string(kUnknownStoreTypePrefix) + std::string(store_type));
    return api::get(endpoints.api(*path));
  };
  how.app = &app;
  // The list requests name the client twice: once among the device headers, once on their own.
  how.client_id_again = true;
  // Signed out, the lists are simply empty.
  how.signed_out = nlohmann::json::array();
  how.reply = api::ReplyRule::strict();
  return api::send_signed(how);
}

}  // namespace nuvo

namespace nuvo {

CommandResult get_installed_plugins(AppHandle& app, const api::Endpoints& endpoints) {
  return fetch_plugins(app, "installed", endpoints);
}

CommandResult get_marketplace_plugins(AppHandle& app, const api::Endpoints& endpoints) {
  return fetch_plugins(app, "marketplace", endpoints);
}

// No signed_out value is set, so unlike the lists this call does not answer an empty value without
// a token.
std::expected<nlohmann::json, std::string> get_plugin_data(AppHandle& app, std::string_view id,
                                                           const api::Endpoints& endpoints) {
  api::SignedRequest how;
  how.request = [&]() -> std::expected<api::Request, std::string> {
    return api::get(endpoints.api(std::string(kDetailsPath) + api::path_segment(id)));
  };
  how.app = &app;
  // Like the lists, the details name the client a second time.
  how.client_id_again = true;
  how.reply = api::ReplyRule::strict();
  return api::send_signed(how);
}

CommandResult connect_plugin(AppHandle& app, std::string_view id, std::string_view release_id,
                             const api::Endpoints& endpoints) {
  api::SignedRequest how;
  how.request = [&]() -> std::expected<api::Request, std::string> {
    return api::post(endpoints.api(std::string(kDetailsPath) + api::path_segment(id) + "/" +
                                   api::path_segment(release_id) + "/installed"));
  };
  how.app = &app;
  // A non-2xx status then reads "Install callback returned " followed by the status text.
  how.reply.status_prefix = std::string(kInstallCallbackPrefix);
  // What the server says beyond its status does not matter.
  how.reply.read_body = false;
  // The event goes out only after the request succeeded, so a failed callback emits nothing.
  if (auto sent = api::send_signed(how); !sent) return fail(sent.error());
  app.emit(kPluginConnectEvent, std::string(id));
  return nullptr;
}

CommandResult install_plugin(AppHandle& app, std::string_view id, const api::Endpoints& endpoints) {
  api::emit_progress(app, ProgressPayload::step("metadata", 0, kGettingMetadata));

  auto record = get_plugin_data(app, id, endpoints);
  if (!record) return fail(record.error());
  auto wanted = read_install_target(*record);
  if (!wanted) return fail(wanted.error());

  // The target folder is resolved before the hub is asked, so a refused path fails before any
  // network request for the archive.
  auto data_dir = app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  auto target = plugin_target_folder(*data_dir / "plugins", wanted->path);
  if (!target) return fail(target.error());

  api::emit_progress(app, ProgressPayload::step("hub", 0, kFetchingHub));
  // One client for the hub request and the archive it names.
  auto client = api::Client::create();
  if (!client) return fail(client.error());
  api::SignedRequest hub;
  hub.request = [&]() -> std::expected<api::Request, std::string> {
    return api::get(endpoints.api(std::string(kPluginHubPath) + api::path_segment(id) + "/" +
                                  api::path_segment(wanted->release_id)));
  };
  hub.app = &app;
  hub.client = &*client;
  hub.reply.status_prefix = std::string(kHubReturnedPrefix);
  hub.reply.json_prefix = std::string(kHubJsonErrorPrefix);
  hub.reply.missing_payload = std::string(kMissingHubPayload);
  auto payload = api::send_signed(hub);
  if (!payload) return fail(payload.error());
  // A payload of null is there, only without a location.
  const nlohmann::json* url = member(*payload, "url");
  // A payload that is null, or is not an object, has no member at all, and a non-string url is
  // refused the same way.
  if (url == nullptr || !url->is_string()) return fail(kMissingHubUrl);
  const std::string location = url->get<std::string>();

  api::ArchiveStep step;
  step.downloading = std::string(kDownloading);
  step.status_prefix = std::string(kDownloadStatusPrefix);
  step.chunk_message = chunk_message;
  step.extracting = std::string(kExtracting);
  step.open_error_prefix = std::string(kOpenZipPrefix);
  step.entry_message = entry_message;
  // Captures `target` by reference; install_plugin_files replaces that folder's content as a
  // whole, so a failed unpack leaves the earlier release in place.
  step.unpack = [&target](platform::ZipArchive& archive, const api::EntryDone& entry_done) {
    return install_plugin_files(archive, *target, entry_done);
  };
  step.client = &*client;
  if (auto unpacked = api::download_and_unpack(app, location, step); !unpacked)
    return fail(unpacked.error());

  // Emitted before the callback: when connect_plugin then fails, the files stay installed and the
  // answer is that failure's text.
  api::emit_progress(app, ProgressPayload::step("install", 100, kInstalled));
  return connect_plugin(app, id, wanted->release_id, endpoints);
}

}  // namespace nuvo
