/*
 * Checks the compiled-in application configuration, the semantic version parser and comparator,
 * and the assembled application context against fixed expected values. Small helpers read files
 * from the source tree and decode base64 and hex with libsodium. With them the updater public key
 * is taken apart and matched against the test key pair kept under tests/support/keys. The tests
 * share no state: each calls app_config(), parse_semver(), built_in_version() or
 * build_app_context() afresh and compares the result field by field or as whole JSON.
 */
#include "app_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.hpp"

namespace nuvo {
namespace {

// Reads the whole file as bytes. When the file cannot be opened, the failure is recorded but an
// empty string is still returned, so the caller's comparison fails instead of the test stopping
// here.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes padded standard base64. A buffer sized to the input length is always large enough
// because decoding shrinks the data, and it is trimmed to the decoded length afterwards. Returns
// nullopt on any invalid character or bad padding.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> bytes(text.size());
  std::size_t size = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// Decodes hex into half as many bytes as there are characters. A bad digit is recorded as a test
// failure instead of being reported to the caller.
std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> bytes(hex.size() / 2);
  std::size_t size = 0;
  EXPECT_EQ(
      sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &size, nullptr),
      0);
  bytes.resize(size);
  return bytes;
}

TEST(AppConfig, HoldsTheBuiltInValues) {
  const AppConfig config = app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& main = config.windows[0];
  // Each value is wrapped in JSON so that strings, numbers, booleans and the icon list can sit in
  // one table and be checked by one comparison.
  struct Case {
    const char* member;
    nlohmann::json actual;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"identifier", config.identifier, "com.vantoro.nuvo.manager"},
      {"product_name", config.product_name, "Nuvo.Manager"},
      {"version", config.version, "0.2.4"},
      {"description", config.description, "Nuvo Manager"},
      {"package_name", config.package_name, "Nuvo-Manager"},
      {"authors", config.authors, std::string(settings::authors)},
      {"window.label", main.label, "main"},
      {"window.url", main.url, "index.html"},
      {"window.title", main.title, "Nuvo Manager"},
      {"window.width", main.width, 1200.0},
      {"window.height", main.height, 800.0},
      {"window.center", main.center, true},
      {"window.resizable", main.resizable, false},
      {"window.decorations", main.decorations, false},
      // Everything else stays at the shell's defaults.
      {"window.visible", main.visible, true},
      {"window.focus", main.focus, true},
      {"window.maximizable", main.maximizable, true},
      {"window.minimizable", main.minimizable, true},
      {"window.closable", main.closable, true},
      {"window.shadow", main.shadow, true},
      {"window.create", main.create, true},
      {"dev_url", config.dev_url, "http://localhost:3000/"},
      {"frontend_dist", config.frontend_dist, "../dist"},
      {"bundle_icons",
       config.bundle_icons,
       {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}},
      {"security.csp", config.security.csp.has_value(), false},
      {"security.isolation", config.security.isolation, false},
  };
  // EXPECT rather than ASSERT, so every mismatching member is reported, each labelled by its name.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.member;
}

TEST(AppConfig, PluginSettingsHoldTheUpdaterAndTheDeepLinkOnly) {
  // The placeholders in doubled braces are literal text in the endpoint, not formatting done by
  // the test.
  const nlohmann::json expected = {
      {"updater",
       {{"active", true},
        {"endpoints", nlohmann::json::array({std::string(settings::api_base) +
                                             "/nuvo/hub/manager/{{target}}/{{arch}}/"
                                             "{{current_version}}"})},
        {"pubkey", std::string(settings::update_pubkey)},
        {"windows", {{"installMode", "passive"}}}}},
      {"deep-link", {{"desktop", {{"schemes", nlohmann::json::array({"nuvo"})}}}}},
  };
  // Comparing the whole object means any extra plugin key, or any extra field inside either entry,
  // fails the test.
  EXPECT_EQ(app_config().facility_settings, expected);
}

TEST(AppConfig, UpdateEndpointIsHttpsOnTheApiHost) {
  const std::string endpoint = app_config().facility_settings["updater"]["endpoints"][0];
  EXPECT_THAT(endpoint, testing::StartsWith("https://"));
  EXPECT_EQ(endpoint, std::string(settings::api_base) +
                          "/nuvo/hub/manager/{{target}}/{{arch}}/{{current_version}}");
}

TEST(AppConfig, PubkeyIsABase64MinisignPublicKeyFile) {
  const std::string pubkey = app_config().facility_settings["updater"]["pubkey"];
  // The key is base64 of a 114-byte file: 4 * ceil(114 / 3) = 152 characters.
  ASSERT_EQ(pubkey.size(), 152u);
  const auto file = from_base64(pubkey);
  ASSERT_TRUE(file.has_value());
  // The file is two lines of 56 characters, each followed by a newline: 56 + 1 + 56 + 1 = 114.
  ASSERT_EQ(file->size(), 114u);
  const std::string text(file->begin(), file->end());
  ASSERT_EQ(text[56], '\n');
  ASSERT_EQ(text[113], '\n');
  const std::string comment = text.substr(0, 56);
  const std::string key_line = text.substr(57, 56);
  EXPECT_THAT(comment,
              testing::MatchesRegex("untrusted comment: minisign public key: [0-9A-F]{16}"));

  // 56 base64 characters without padding decode to 56 / 4 * 3 = 42 bytes. These are two algorithm
  // bytes, an 8-byte key id at offsets 2 to 9, then the 32-byte public key.
  const auto key = from_base64(key_line);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
  // The comment names the key id the way minisign prints it: as a little-endian number.
  std::string printed_id;
  // Walks the id bytes from offset 9 down to 2 and prints each as two upper-case hex digits, so
  // the last stored byte is printed first.
  for (int i = 9; i >= 2; --i) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    printed_id += kDigits[(*key)[i] >> 4];
    printed_id += kDigits[(*key)[i] & 0xf];
  }
  // The fixed comment prefix is 40 characters long, so the 16 hex digits of the id start at offset
  // 40.
  EXPECT_EQ(comment.substr(40), printed_id);
}

// The default build trusts the test key, so the stand-in server's signatures must verify with it.
TEST(AppConfig, DefaultPubkeyIsThePublicHalfOfTheTestKey) {
  // Both key files are read from the source tree through the compile-time NUVO_SOURCE_DIR path.
  const std::string keys = std::string(NUVO_SOURCE_DIR) + "/tests/support/keys/";
  const auto file = from_base64(settings::update_pubkey);
  ASSERT_TRUE(file.has_value());
  // The decoded built-in key must match update.pub byte for byte, newlines included.
  EXPECT_EQ(std::string(file->begin(), file->end()), read_text(keys + "update.pub"));

  const nlohmann::json secret = nlohmann::json::parse(read_text(keys + "update.key.json"));
  const std::vector<unsigned char> sk = from_hex(secret["secret_key"].get<std::string>());
  ASSERT_EQ(sk.size(), crypto_sign_SECRETKEYBYTES);
  std::vector<unsigned char> pk(crypto_sign_PUBLICKEYBYTES);
  // Derives the public half from the 64-byte libsodium secret key, which holds it, so no signing
  // is needed to check the pair.
  crypto_sign_ed25519_sk_to_pk(pk.data(), sk.data());

  // Offsets 57 to 112 are the second line of the file, the base64 key line, without its newline.
  const auto key = from_base64(std::string(file->begin() + 57, file->begin() + 113));
  ASSERT_TRUE(key.has_value());
  // Key bytes 2 to 9 must equal the stored key id in storage order, not in the reversed order used
  // when it is printed.
  EXPECT_EQ(std::vector<unsigned char>(key->begin() + 2, key->begin() + 10),
            from_hex(secret["key_id"].get<std::string>()));
  // The remaining 32 bytes must be exactly the derived public key.
  EXPECT_EQ(std::vector<unsigned char>(key->begin() + 10, key->end()), pk);
}

TEST(SemVer, ParsesAndPrintsSemanticVersions) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  // Prerelease and build text are kept verbatim, so printing each parsed value must reproduce its
  // input exactly. The last case is the largest 64-bit unsigned major version.
  const Case cases[] = {
      {"0.2.4", {0, 2, 4, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"0.2.5-beta.1", {0, 2, 5, "beta.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-rc.1+build.001", {1, 0, 0, "rc.1", "build.001"}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const Case& c : cases) {
    const std::optional<SemVer> parsed = parse_semver(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

TEST(SemVer, RefusesTextsThatAreNotSemanticVersions) {
  // Covers missing or extra parts and surrounding spaces. It also covers leading zeros in numeric
  // parts and in numeric prerelease identifiers, empty identifiers, bad characters and a major
  // version one past the 64-bit maximum.
  for (const char* text : {"",
                           "0.2",
                           "0.2.4.0",
                           "v0.2.4",
                           " 0.2.4",
                           "0.2.4 ",
                           "01.2.4",
                           "0.02.4",
                           "0.2.04",
                           "+0.2.4",
                           "0.2.-4",
                           "0.2.4-",
                           "0.2.4+",
                           "0.2.4-01",
                           "0.2.4-rc..1",
                           "0.2.4-rc_1",
                           "0.2.4+build..1",
                           "0.2.4+a+b",
                           "0.2.4+é",
                           "0..4",
                           "a.b.c",
                           "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
  }
}

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* ascending[] = {
      "0.2.4-rc.1", "0.2.4",         "0.2.5-beta.1",  "0.9.0",
      "0.10.0",     "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.0+build.1", "1.0.0+build.2", "1.0.0+build.10",
      "2.0.0",
  };
  // Checks each adjacent pair in both directions, so the comparison must be antisymmetric as well
  // as ordered.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const SemVer lower = *parse_semver(ascending[i]);
    const SemVer higher = *parse_semver(ascending[i + 1]);
    EXPECT_EQ(compare_precedence(lower, higher), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(higher, lower), std::strong_ordering::greater)
        << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare_precedence(*parse_semver("0.2.4"), *parse_semver("0.2.4")),
            std::strong_ordering::equal);
}

// The context build fails, naming the caller; the start-up then ends the program (exit 101).
TEST(SemVer, ABuiltInVersionThatDoesNotParseFailsTheContextBuildNamingTheCaller) {
  ::testing::internal::CaptureStderr();
  // The returned error carries only a generic message; the specific text with the offending
  // version goes to standard error.
  EXPECT_EQ(built_in_version("0.2"),
            std::unexpected(BuiltInConstantError{"a built-in version does not parse"}));
  // The log line must name this test file, so the location reported is the caller's rather than
  // that of built_in_version itself.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::ContainsRegex(
                  "app_config_test\\.cpp:[0-9]+: .*the built-in version \"0\\.2\" does not parse"));
}

TEST(AppContext, CarriesTheConfigurationPackageAssetsAndIcon) {
  // value() throws if the build fails, which fails this test.
  const AppContext context = build_app_context().value();
  EXPECT_EQ(context.config.identifier, "com.vantoro.nuvo.manager");
  EXPECT_EQ(context.config.facility_settings, app_config().facility_settings);
  ASSERT_EQ(context.config.windows.size(), 1u);
  EXPECT_EQ(context.config.windows[0].label, "main");

  EXPECT_EQ(context.package.name, "Nuvo.Manager");
  EXPECT_EQ(context.package.version, (SemVer{0, 2, 4, "", ""}));
  EXPECT_EQ(context.package.version.to_string(), "0.2.4");
  EXPECT_EQ(context.package.authors, std::string(settings::authors));
  EXPECT_EQ(context.package.description, "Nuvo Manager");
  EXPECT_EQ(context.package.package_name, "Nuvo-Manager");

  // Pointer equality: the context must refer to the one embedded asset store, not to a copy.
  EXPECT_EQ(context.assets, &embedded_assets());
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  // The same data address means the icon views the built-in pixel bytes instead of copying them.
  // Its size is 32 * 32 pixels * 4 bytes = 4096.
  EXPECT_EQ(context.default_window_icon.rgba.data(), default_window_icon_rgba().data());
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
}

}  // namespace
}  // namespace nuvo
