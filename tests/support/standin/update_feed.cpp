#include "standin/update_feed.hpp"

#include <sodium.h>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvo::standin {

namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, so it is
  // dropped from the std::string.
  text.pop_back();
  return text;
}

std::vector<unsigned char> from_hex(const std::string& hex) {
  // Two hex digits make one byte, so half the text's length is enough room; `length` then holds
  // the count actually decoded, and the vector is cut to it.
  std::vector<unsigned char> bytes(hex.size() / 2);
  std::size_t length = 0;
  if (sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length,
                     nullptr) != 0) {
    throw std::runtime_error("the test key file holds something that is not hex");
  }
  bytes.resize(length);
  return bytes;
}

struct TestKey {
  std::vector<unsigned char> key_id;
  std::vector<unsigned char> secret;
};

const TestKey& test_key() {
  // A function-local static, so the file is parsed and checked once, on first use, even with
  // several threads; a failure throws from that first call.
  static const TestKey key = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    std::ifstream in(NUVO_UPDATE_TEST_KEY);
    const auto json = nlohmann::json::parse(in);
    TestKey loaded{from_hex(json.at("key_id").get<std::string>()),
                   from_hex(json.at("secret_key").get<std::string>())};
    // A minisign key id is 8 bytes, and the secret must be a full Ed25519 secret key for
    // crypto_sign_detached.
    if (loaded.key_id.size() != 8 || loaded.secret.size() != crypto_sign_SECRETKEYBYTES)
      throw std::runtime_error("the test key file does not hold a minisign key");
    return loaded;
  }();
  return key;
}

// "linux/x86_64/0.2.4" -> "linux-x86_64"; empty when the path has not that shape.
std::string platform_key_of(std::string_view rest) {
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return {};
  const std::size_t second = rest.find('/', first + 1);
  // "linux/x86_64" has no second slash and gives an empty key, which the feed handler answers with
  // 404.
  if (second == std::string_view::npos) return {};
  return std::string(rest.substr(0, first)) + "-" +
         std::string(rest.substr(first + 1, second - first - 1));
}

}  // namespace

// Returns the base64 of a whole minisign signature file rather than the file itself.
std::string sign_with_test_key(std::string_view package, std::string_view trusted_comment) {
  const TestKey& key = test_key();
  // Prehashed: the signature covers the BLAKE2b-512 of the package.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                     nullptr, 0);
  // 74 bytes: the algorithm tag "ED" (2), the key id (8), then the 64-byte Ed25519 signature of
  // the digest, written from offset 10.
  std::array<unsigned char, 74> line{};
  line[0] = 'E';
  line[1] = 'D';
  std::copy(key.key_id.begin(), key.key_id.end(), line.begin() + 2);
  crypto_sign_detached(line.data() + 10, nullptr, digest.data(), digest.size(), key.secret.data());
  // The global signature covers the signature and the trusted comment.
  std::vector<unsigned char> covered(line.begin() + 10, line.end());
  covered.insert(covered.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), key.secret.data());

  const std::string file = "untrusted comment: signature from the stand-in's test key\n" +
                           base64(line.data(), line.size()) +
                           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                           base64(global.data(), global.size()) + "\n";
  return base64(reinterpret_cast<const unsigned char*>(file.data()), file.size());
}

std::string serve_update(StandIn& server, const UpdateRelease& release) {
  const std::string path = std::string(kPackagePrefix) + release.name;
  Reply package = Reply::shared(release.package, 200, "application/octet-stream");
  // Without content_length the package is copied into a chunked reply of 64 KiB pieces, so the
  // client sees no Content-Length.
  if (!release.content_length) {
    package = Reply::text(*release.package, 200, "application/octet-stream").chunked(64 * 1024);
  }
  server.reply("GET", path, std::move(package));
  const std::string url = server.base_url() + path;
  const std::string signature =
      sign_with_test_key(*release.package, "file:" + release.name + "\tversion:" + release.version);
  const std::string version = release.version;
  // The lambda captures by value because the server keeps the handler after this function returns.
  // It answers any platform named under the feed prefix with the same URL and signature.
  server.handle(
      "GET", std::string(kManagerFeedPrefix),
      [url, signature, version](const RecordedRequest& request) {
        const std::string key =
            platform_key_of(std::string_view(request.path).substr(kManagerFeedPrefix.size()));
        if (key.empty()) return Reply::json({{"error", "no such feed"}}, 404);
        return Reply::json({{"version", version},
                            {"notes", "Demo release of the stand-in."},
                            {"pub_date", "2026-12-01T10:00:00Z"},
                            {"platforms", {{key, {{"url", url}, {"signature", signature}}}}}});
      });
  return url;
}

std::expected<void, std::string> serve_package_release(StandIn& server,
                                                       const std::filesystem::path& manifest) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + manifest.string());
  const auto release = nlohmann::json::parse(in, nullptr, false);
  if (release.is_discarded() || !release.contains("platforms") ||
      !release["platforms"].is_object() || release["platforms"].empty())
    return std::unexpected("not a release manifest: " + manifest.string());
  // Only the first platform entry is read; its URL fixes the path that is served.
  const auto& entry = release["platforms"].begin().value();
  if (!entry.contains("url") || !entry["url"].is_string())
    return std::unexpected("no package URL in " + manifest.string());
  // "https://host:port/packages/<file>": the package is the file of that name beside the manifest.
  const std::string url = entry["url"].get<std::string>();
  const std::size_t authority = url.find("://");
  const std::size_t path_at =
      authority == std::string::npos ? std::string::npos : url.find('/', authority + 3);
  if (path_at == std::string::npos) return std::unexpected("no path in the package URL " + url);
  const std::string path = url.substr(path_at);
  std::ifstream package_in(manifest.parent_path() / path.substr(path.rfind('/') + 1),
                           std::ios::binary);
  if (!package_in) return std::unexpected("no package beside " + manifest.string() + " for " + url);
  auto package = std::make_shared<const std::string>(std::istreambuf_iterator<char>(package_in),
                                                     std::istreambuf_iterator<char>());
  server.reply("GET", path, Reply::shared(std::move(package), 200, "application/octet-stream"));
  server.handle("GET", std::string(kManagerFeedPrefix),
                [release](const RecordedRequest&) { return Reply::json(release); });
  return {};
}

std::string demo_installer(const std::filesystem::path& manager,
                           const std::filesystem::path& record) {
  // Wraps the text in single quotes for sh and turns each ' into '\'' so that it survives: it's
  // becomes 'it'\''s'.
  const auto quote = [](const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  };
  // Polls the parent's PID every 0.1 s with kill -0 and restarts the manager only after it has
  // ended. An empty manager path quotes to '', so the -n test skips the restart. An empty record
  // path makes the log installer-ran.txt beside the script.
  std::string script =
      "#!/bin/sh\n"
      "# The demo's update installer: it installs nothing, notes that it ran, waits for the\n"
      "# manager that started it to end, and starts the manager again.\n"
      "record=" +
      (record.empty() ? std::string("\"$(dirname \"$0\")/installer-ran.txt\"")
                      : quote(record.string())) +
      "\n"
      "manager=" +
      quote(manager.string()) +
      "\n"
      "parent=$PPID\n"
      "echo \"installer ran: $0 $*\" >> \"$record\"\n"
      "while kill -0 \"$parent\" 2>/dev/null; do sleep 0.1; done\n"
      "if [ -n \"$manager\" ]; then\n"
      "  \"$manager\" </dev/null >/dev/null 2>&1 &\n"
      "  echo \"manager started again: $!\" >> \"$record\"\n"
      "fi\n";
  return script;
}

}  // namespace nuvo::standin
