/*
 * Updates the program itself: reads the "updater" settings, asks the update feeds for a newer
 * release, downloads the package, checks its signature and starts the installer. build_updater
 * makes the Updater value that check and download both read; it holds the endpoints, key,
 * installer arguments, target and version. upgrade_manager chains the steps in a fixed order. The
 * package is verified before anything is written, and the program exits right away once the
 * installer has started. Each step returns std::expected, and the first failure's text becomes the
 * command's result.
 */
#include "commands/updater/updater.hpp"

#include <curl/curl.h>

#include <cctype>
#include <iostream>
#include <new>

#include "commands/api/client.hpp"
#include "commands/api/download.hpp"
#include "commands/api/envelope.hpp"
#include "commands/api/progress.hpp"
#include "commands/api/status.hpp"
#include "commands/updater/minisign.hpp"
#include "platform/files.hpp"
#include "platform/installer.hpp"

namespace nuvo::updater {

namespace {

// Uses the same placeholders as the configured endpoints, so feed_path fills it through
// fill_endpoint.
constexpr std::string_view kFeedPath = "/nuvo/hub/manager/{{target}}/{{arch}}/{{current_version}}";

// The scheme of a URL text (RFC 3986: a letter, then letters, digits, "+", "-", "."), in lower
// case; empty when the text does not start with one.
std::string scheme_of(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool ok = std::isalpha(c) != 0 ||
                    (i > 0 && (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted value, so a value that contains the placeholder is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The installer's arguments for an install mode; "passive" shows progress and asks nothing.
std::vector<std::string> installer_args_for(std::string_view mode) {
  // Any other mode, including "passive" and unknown texts, falls back to "--passive".
  if (mode == "basicUi") return {};
  if (mode == "quiet") return {"--quiet"};
  return {"--passive"};
}

// Why the filled endpoint is not a URL, in the URL parser's words.
std::optional<std::string> endpoint_url_error(const std::string& url) {
  // c_str() would end the URL at an embedded NUL, so that case is caught before libcurl sees it.
  if (url.find('\0') != std::string::npos) return "the URL contains a NUL character";
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return "out of memory";
  const CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_URLENCODE);
  // The handle is freed right after parsing; only the result code is kept to build the error text.
  curl_url_cleanup(parsed);
  if (code != CURLUE_OK) return std::string(curl_url_strerror(code));
  return std::nullopt;
}

// Only Accept and User-Agent are added, so feed and package requests carry no credentials.
api::Request updater_request(const Updater& updater, std::string url, std::string_view accept) {
  api::Request request = api::get(std::move(url));
  request.headers.push_back({"Accept", std::string(accept)});
  request.headers.push_back({"User-Agent", updater.user_agent});
  return request;
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, platform::TargetIdentity target,
                          std::string_view current_version) {
  std::string url(endpoint);
  // Each placeholder is replaced in both its literal and percent-encoded form, in the order
  // target, arch, current_version.
  const std::pair<std::string_view, std::string_view> values[] = {
      {"target", target.os}, {"arch", target.arch}, {"current_version", current_version}};
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

std::string feed_path(platform::TargetIdentity target, std::string_view current_version) {
  return fill_endpoint(kFeedPath, target, current_version);
}

std::expected<Updater, std::string> build_updater(const nlohmann::json& settings,
                                                  const SemVer& current_version,
                                                  platform::TargetIdentity target) {
  // The target, version and user agent are filled in before the settings are read, but on failure
  // only the error text is returned.
  Updater updater;
  updater.target = target;
  updater.current_version = current_version;
  updater.user_agent = "nuvo-manager-updater/" + current_version.to_string();
  if (!settings.is_object()) return std::unexpected(std::string(kNoEndpoints));

  const auto endpoints = settings.find("endpoints");
  if (endpoints != settings.end() && endpoints->is_array()) {
    // Entries that are not strings are skipped silently; only an empty list is an error.
    for (const auto& endpoint : *endpoints)
      if (endpoint.is_string()) updater.endpoints.push_back(endpoint.get<std::string>());
  }
  if (updater.endpoints.empty()) return std::unexpected(std::string(kNoEndpoints));
  for (const auto& endpoint : updater.endpoints) {
    // Every endpoint must be https, not just the first, even though check may stop at an earlier
    // one.
    if (scheme_of(endpoint) != "https") return std::unexpected(std::string(kInsecureEndpoint));
  }

  // A missing pubkey leaves the string empty; that only shows up later, when verify_package
  // decodes it.
  if (const auto pubkey = settings.find("pubkey"); pubkey != settings.end() && pubkey->is_string())
    updater.pubkey = pubkey->get<std::string>();
  std::string mode = "passive";
  if (const auto windows = settings.find("windows");
      windows != settings.end() && windows->is_object()) {
    if (const auto install_mode = windows->find("installMode");
        install_mode != windows->end() && install_mode->is_string()) {
      mode = install_mode->get<std::string>();
    }
  }
  updater.installer_args = installer_args_for(mode);
  return updater;
}

std::expected<std::optional<Release>, std::string> check(const Updater& updater) {
  auto client = api::Client::create();
  if (!client) return std::unexpected(client.error());

  // `remembered` holds the last transport or manifest error. A reply that is not 2xx is skipped
  // without changing it. For example, if endpoint A has a network error and endpoint B answers
  // 404, A's error is returned; if every endpoint answers 404, kNoValidRelease is returned.
  std::optional<std::string> remembered;
  std::optional<ReleaseManifest> manifest;
  const std::string version = updater.current_version.to_string();
  for (const auto& endpoint : updater.endpoints) {
    const std::string url = fill_endpoint(endpoint, updater.target, version);
    // A URL that cannot be parsed stops the whole check instead of moving on to the next endpoint.
    if (auto error = endpoint_url_error(url)) return std::unexpected(*error);

    auto reply = client->send(updater_request(updater, url, "application/json"));
    if (!reply) {
      // Another endpoint may still answer.
      remembered = reply.error();
      continue;
    }
    if (!api::is_success(reply->status())) continue;
    if (reply->status() == 204) return std::nullopt;
    auto json = api::read_json(*reply);
    // A body that is not JSON ends the check at once, unlike a manifest that does not validate.
    if (!json) return std::unexpected(json.error());
    auto read = read_release_manifest(*json);
    if (!read) {
      remembered = read.error();
      continue;
    }
    manifest = *std::move(read);
    // Clearing is needed so that an earlier endpoint's failure does not hide this manifest.
    remembered.reset();
    break;
  }
  if (remembered) return std::unexpected(*remembered);
  if (!manifest) return std::unexpected(std::string(kNoValidRelease));

  // Only a strictly higher precedence counts; an equal or older feed version means no update.
  if (compare_precedence(manifest->version, updater.current_version) !=
      std::strong_ordering::greater) {
    return std::nullopt;
  }
  // The manifest may have no entry for this platform key; that failure is reported as the release
  // check's own error.
  auto location = package_for(*manifest, platform::platform_key(updater.target));
  if (!location) return std::unexpected(location.error());
  return Release{manifest->version, std::move(location->url), std::move(location->signature)};
}

std::string download_status_text(long status) {
  return "`Download request failed with status: " + api::status_text(status) + "`";
}

std::string downloaded_message(std::uint64_t received, std::optional<std::uint64_t> total) {
  return "Downloaded " + std::to_string(received) + " from " + std::to_string(total.value_or(0)) +
         " bytes";
}

std::string package_too_large_text(std::uint64_t length, std::uint64_t limit) {
  return "Update package too large: " + std::to_string(length) + " bytes, at most " +
         std::to_string(limit) + " bytes are accepted";
}

std::expected<std::vector<std::uint8_t>, std::string> download(const Updater& updater,
                                                               const Release& release,
                                                               const DownloadCallbacks& callbacks,
                                                               std::uint64_t max_length) {
  // The package is code that will run: from https only, redirects included.
  if (!api::is_https_url(release.url)) return std::unexpected(std::string(kPackageUrlNotHttps));
  auto client = api::Client::create();
  if (!client) return std::unexpected(client.error());
  api::Request request = updater_request(updater, release.url, "application/octet-stream");
  // Makes the client refuse any redirect that leaves https, while the check above covers the first
  // URL.
  request.https_only = true;
  auto reply = client->send(request);
  if (!reply) return std::unexpected(reply.error());
  if (!api::is_success(reply->status()))
    return std::unexpected(download_status_text(reply->status()));
  const std::optional<std::uint64_t> total = reply->content_length();
  // An announced length above the limit fails before any body is read.
  if (total && *total > max_length)
    return std::unexpected(package_too_large_text(*total, max_length));

  const auto no_memory = [](std::uint64_t size) {
    return "Cannot hold " + std::to_string(size) + " bytes of the update package: out of memory";
  };
  std::vector<std::uint8_t> package;
  if (total) {
    // Reserving the announced size avoids growing the vector again and again, but both allocation
    // errors have to be caught because the size comes from the server.
    try {
      package.reserve(static_cast<std::size_t>(*total));
    } catch (const std::bad_alloc&) {
      return std::unexpected(no_memory(*total));
    } catch (const std::length_error&) {
      return std::unexpected(no_memory(*total));
    }
  }
  std::optional<std::string> stopped;
  auto read = reply->read_body([&](std::string_view chunk) {
    // Without a Content-Length, or longer than it said, the package stops at the same bound.
    if (chunk.size() > max_length - package.size()) {
      stopped = package_too_large_text(package.size() + chunk.size(), max_length);
      return false;
    }
    try {
      package.insert(package.end(), reinterpret_cast<const std::uint8_t*>(chunk.data()),
                     reinterpret_cast<const std::uint8_t*>(chunk.data()) + chunk.size());
    } catch (const std::bad_alloc&) {
      stopped = no_memory(package.size() + chunk.size());
      return false;
    }
    // Runs inside the client's C callback, which no exception may cross; a progress report that
    // fails does not fail the download.
    try {
      if (callbacks.on_chunk) callbacks.on_chunk(chunk.size(), total);
    } catch (...) {
    }
    return true;
  });
  // The text set inside the callback is reported ahead of read_body's own result.
  if (stopped) return std::unexpected(*stopped);
  if (!read) return std::unexpected(read.error());
  // Called only after the whole body has been read without error.
  if (callbacks.on_finished) callbacks.on_finished();
  return package;
}

CommandResult upgrade_manager(AppHandle& app, const nlohmann::json& settings) {
  // The target is the default one from build_updater; the version is the running package's own.
  auto updater = build_updater(settings, app.package().version);
  if (!updater) return std::unexpected(updater.error());
  auto release = check(*updater);
  if (!release) return std::unexpected(release.error());
  if (!*release) return nlohmann::ordered_json(nullptr);

  std::uint64_t received = 0;
  DownloadCallbacks callbacks;
  // `received` lives outside the callback, so each report carries the running total; without a
  // Content-Length the percentage stays at 0.
  callbacks.on_chunk = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    received += chunk;
    const double percent = total ? api::percentage(received, *total) : 0.0;
    api::emit_progress(app, api::ProgressPayload::fraction("download", percent,
                                                           downloaded_message(received, total)));
  };
  callbacks.on_finished = [] { std::cout << kDownloadFinished << std::endl; };
  auto package = download(*updater, **release, callbacks);
  if (!package) return std::unexpected(package.error());

  // Nothing is written or started before the package is known to be the signed one.
  if (auto verified = verify_package(*package, updater->pubkey, (*release)->signature); !verified)
    return std::unexpected(verified.error());

  // The installer is given the package bytes and the arguments taken from windows.installMode.
  auto installer = platform::write_and_start_installer(*package, updater->installer_args);
  if (!installer) return std::unexpected(installer.error());
  if (!installer->started) {
    // Nothing will replace the program: it stays, and says why. The package it wrote goes.
    (void)platform::remove_tree(installer->program.parent_path());
    return std::unexpected(installer->started.error());
  }
  // The program makes way for the installer: no exit events, so a running engine is left
  // running.
  app.exit_immediately(0);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace nuvo::updater

namespace nuvo {

CommandResult upgrade_manager(AppHandle& app) {
  const auto& facilities = app.config().facility_settings;
  const auto settings = facilities.find("updater");
  // Without an "updater" entry a null value is passed, which build_updater refuses with
  // kNoEndpoints.
  return updater::upgrade_manager(app, settings != facilities.end() ? *settings : nlohmann::json());
}

}  // namespace nuvo
