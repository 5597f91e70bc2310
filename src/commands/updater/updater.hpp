// Self-update: the update feed, the package download, its signature check and the installer.
//
//   auto updater = updater::build_updater(app.config().facility_settings["updater"], app.package().version);
//   auto release = updater::check(*updater);        // none: no newer release
//   auto package = updater::download(*updater, **release, callbacks);
//   updater::verify_package(*package, updater->pubkey, (*release)->signature);
//
// upgrade_manager runs these steps and then starts the installer, which ends the program.
// Requests carry neither the token nor the device headers: the feed and the package are public.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "commands/updater/manifest.hpp"
#include "platform/system_info.hpp"
#include "shell/app_handle.hpp"

namespace nuvo::updater {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kDownloadFinished = "Download finished";
inline constexpr std::string_view kPackageUrlNotHttps = "Update package URL must use HTTPS";

// The largest update package taken, as for the archives: it is held whole in memory.
inline constexpr std::uint64_t kMaxPackageLength = std::uint64_t{2} << 30;

struct Updater {
  std::vector<std::string> endpoints;  // with their placeholders
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::vector<std::string> installer_args;
  platform::TargetIdentity target;
  SemVer current_version;
  std::string user_agent;
};

// The updater from the "updater" settings object (endpoints, pubkey, windows.installMode):
// kNoEndpoints without an endpoint, kInsecureEndpoint when one is not https.
[[nodiscard]] std::expected<Updater, std::string> build_updater(
    const nlohmann::json& settings, const SemVer& current_version,
    platform::TargetIdentity target = platform::kTarget);

// `endpoint` with "{{target}}", "{{arch}}" and "{{current_version}}" replaced, each also in its
// percent-encoded form ("%7B%7Btarget%7D%7D").
[[nodiscard]] std::string fill_endpoint(std::string_view endpoint, platform::TargetIdentity target,
                                        std::string_view current_version);

// The feed path of a target and version, as the built-in endpoint gives it.
[[nodiscard]] std::string feed_path(platform::TargetIdentity target,
                                    std::string_view current_version);

struct Release {
  SemVer version;
  std::string url;
  std::string signature;
};

// Asks every endpoint in turn. None when there is no newer release (or a feed answers 204); the
// release for this target otherwise; or the text of what failed (the URL parser's, the HTTP
// client's, the JSON reader's, the manifest's, kNoValidRelease, the platform text).
[[nodiscard]] std::expected<std::optional<Release>, std::string> check(const Updater& updater);

struct DownloadCallbacks {
  // After each chunk: its length and the announced total, when the reply gives one.
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
  // Once, when the whole package is in.
  std::function<void()> on_finished;
};

// "`Download request failed with status: 404 Not Found`".
[[nodiscard]] std::string download_status_text(long status);

// "Update package too large: N bytes, at most M bytes are accepted".
[[nodiscard]] std::string package_too_large_text(std::uint64_t length, std::uint64_t limit);

// The whole package in memory: any 2xx reply, with or without a Content-Length. The location must
// be an absolute https URL (kPackageUrlNotHttps, nothing sent) and every redirect must stay on
// https (the HTTP client's text). A package announced as, or growing to, more than `max_length`
// bytes fails with package_too_large_text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> download(
    const Updater& updater, const Release& release, const DownloadCallbacks& callbacks,
    std::uint64_t max_length = kMaxPackageLength);

// "Downloaded N from M bytes" (M is 0 without an announced total).
[[nodiscard]] std::string downloaded_message(std::uint64_t received,
                                             std::optional<std::uint64_t> total);

// upgrade_manager with these "updater" settings: null when there is no newer release, a failure's
// text (also the OS text of an installer that cannot be started: the program then keeps running),
// or, once the installer has been started, no answer at all (the process ends through
// app.exit_immediately(0)).
CommandResult upgrade_manager(AppHandle& app, const nlohmann::json& settings);

}  // namespace nuvo::updater

namespace nuvo {

// upgrade_manager with the built-in configuration's updater settings.
CommandResult upgrade_manager(AppHandle& app);

}  // namespace nuvo
