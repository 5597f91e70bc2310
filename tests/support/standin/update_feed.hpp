// The stand-in's update feed and the packages it points at, signed with the test key of
// tests/support/keys (prehashed minisign signatures, made here with libsodium):
//
//   serve_update(*server, {.version = "0.2.5", .package = bytes});
//
// The feed answers "/nuvo/hub/manager/<target>/<arch>/<version>" for every target, architecture
// and version with a manifest whose `platforms` has the entry "<target>-<arch>".
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "standin/standin.hpp"

namespace nuvo::standin {

inline constexpr std::string_view kManagerFeedPrefix = "/nuvo/hub/manager/";
inline constexpr std::string_view kPackagePrefix = "/packages/";

// The standard Base64 of the minisign signature file of `package`, made with the test key.
[[nodiscard]] std::string sign_with_test_key(std::string_view package,
                                             std::string_view trusted_comment);

struct UpdateRelease {
  std::string version = "0.2.5";
  std::shared_ptr<const std::string> package;
  std::string name = "nuvo-manager-update";  // served at "/packages/" + name
  bool content_length = true;                // false: chunked, without a Content-Length
};

// Serves the feed and the package; answers the package's location.
std::string serve_update(StandIn& server, const UpdateRelease& release);

// Serves a release that scripts/package.sh made: its manifest (`manifest`, the .json) as the
// feed's reply for every target, architecture and version, and the package beside it at the path
// of the manifest's URL. Fails, serving nothing, when a file cannot be read or the manifest has no
// package URL of this shape.
[[nodiscard]] std::expected<void, std::string> serve_package_release(
    StandIn& server, const std::filesystem::path& manifest);

// The demo's installer: a shell script that notes in `record` that it ran and with what, waits
// until the manager that started it has ended, and starts `manager` again (when given). Without
// a record, it notes it beside itself.
[[nodiscard]] std::string demo_installer(const std::filesystem::path& manager,
                                         const std::filesystem::path& record);

}  // namespace nuvo::standin
