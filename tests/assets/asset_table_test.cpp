// The embedded asset table: what the front-end build put into the program, exact-key lookup,
// decoding, and the script hash.

#include "asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nuvo::AssetTable;
using nuvo::CspHash;
using nuvo::embedded_assets;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Fails the current test, not the whole run, when the file cannot be opened, and then answers
// empty.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects the keys in the order iterate visits them, which the tests compare with sorted lists.
std::vector<std::string> keys_of(const AssetTable& table) {
  std::vector<std::string> keys;
  table.iterate(
      [&](std::string_view key, std::span<const std::uint8_t>) { keys.emplace_back(key); });
  return keys;
}

// The hashed names the front-end build gave the script and the stylesheet.
struct HashedKeys {
  std::string script;
  std::string style;
};

// An entry key is index- followed by an 8-character hash of letters, digits, underscores or
// dashes.
const std::regex script_key_pattern(R"(/assets/index-[A-Za-z0-9_-]{8}\.js)");
const std::regex style_key_pattern(R"(/assets/index-[A-Za-z0-9_-]{8}\.css)");

// The last key matching each pattern wins; an empty field means the table has no such key.
HashedKeys hashed_keys() {
  HashedKeys found;
  for (const auto& key : keys_of(embedded_assets())) {
    if (std::regex_match(key, script_key_pattern)) found.script = key;
    if (std::regex_match(key, style_key_pattern)) found.style = key;
  }
  return found;
}

// Builds the CSP source 'sha256-<base64>' with the standard alphabet and padding: a 32-byte digest
// gives 44 base64 characters, so 53 in all with the quotes and prefix.
std::string sha256_source(const std::vector<std::uint8_t>& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

TEST(EmbeddedAssets, HoldsThePageItsScriptItsStylesheetTheLogoAndTheChunksTheScriptLoads) {
  const auto keys = keys_of(embedded_assets());
  // The keys must come out sorted and hold exactly one page, one logo, one entry script and one
  // stylesheet.
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  EXPECT_EQ(std::ranges::count(keys, "/index.html"), 1);
  EXPECT_EQ(std::ranges::count(keys, "/logo.svg"), 1);
  EXPECT_EQ(std::ranges::count_if(
                keys, [](const auto& k) { return std::regex_match(k, script_key_pattern); }),
            1);
  EXPECT_EQ(std::ranges::count_if(
                keys, [](const auto& k) { return std::regex_match(k, style_key_pattern); }),
            1);
  // Everything else is a script that another script names (the regions loaded when needed).
  static const std::regex chunk_key(R"(/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.js)");
  // Joins every decoded script, so a chunk counts as loaded when any script, including another
  // chunk, names its file.
  std::string scripts_text;
  for (const auto& key : keys) {
    if (key.ends_with(".js")) scripts_text += text_of(*embedded_assets().get(key));
  }
  for (const auto& key : keys) {
    if (key == "/index.html" || key == "/logo.svg" || std::regex_match(key, script_key_pattern) ||
        std::regex_match(key, style_key_pattern))
      continue;
    EXPECT_TRUE(std::regex_match(key, chunk_key)) << key;
    // Searches only for the file name after /assets/, e.g. boot-abcdefgh.js, in the scripts' text.
    EXPECT_NE(scripts_text.find(key.substr(std::string_view("/assets/").size())),
              std::string::npos)
        << key << " is loaded by no script";
  }
}

TEST(EmbeddedAssets, EveryEntryDecodesToTheFileTheFrontEndBuildWrote) {
  // Turns each regular file of the build output into its key: a slash followed by the
  // forward-slash relative path, so assets/index-x.js becomes /assets/index-x.js.
  const fs::path dist = fs::path(NUVO_BUILD_DIR) / "ui-dist";
  std::vector<std::string> dist_keys;
  for (const auto& file : fs::recursive_directory_iterator(dist)) {
    if (file.is_regular_file()) {
      dist_keys.push_back("/" + file.path().lexically_relative(dist).generic_string());
    }
  }
  std::ranges::sort(dist_keys);
  // The table must hold exactly these keys, in sorted order.
  EXPECT_EQ(keys_of(embedded_assets()), dist_keys);

  embedded_assets().iterate([&](std::string_view key, std::span<const std::uint8_t> stored) {
    const auto decoded = embedded_assets().get(key);
    ASSERT_TRUE(decoded.has_value()) << key;
    EXPECT_EQ(*decoded, read_file(dist / std::string(key.substr(1)))) << key;
    // Each stored entry must be smaller than its decoded content, which shows it is kept
    // compressed.
    EXPECT_LT(stored.size(), decoded->size()) << key << " is not stored compressed";
  });
  // The logo is also compared with its source file, not only with the build output.
  EXPECT_EQ(embedded_assets().get("/logo.svg"),
            read_file(fs::path(NUVO_SOURCE_DIR) / "ui/public/logo.svg"));
}

TEST(EmbeddedAssets, GetMatchesTheWholeKeyByteForByte) {
  const auto script = hashed_keys().script;
  ASSERT_FALSE(script.empty());
  // Only the exact key finds an entry: other letter case, a trailing slash or space, a doubled
  // slash, an embedded NUL, a folder prefix and the empty key all miss.
  const struct {
    std::string_view key;
    bool found;
  } cases[] = {
      {"/index.html", true},
      {"/logo.svg", true},
      {script, true},
      {"index.html", false},
      {"/Index.html", false},
      {"/INDEX.HTML", false},
      {"/index.htm", false},
      {"/index.html/", false},
      {"/index.html ", false},
      {"//index.html", false},
      {std::string_view("/logo.svg\0", 10), false},
      {"/assets", false},
      {"/assets/", false},
      {"/assets/index.js", false},
      {"/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(embedded_assets().get(c.key).has_value(), c.found) << '"' << c.key << '"';
  }
}

TEST(EmbeddedAssets, ScriptHashIsTheDigestOfTheDecodedScript) {
  // libsodium must be initialised before hashing; sodium_init returns a negative value on failure.
  ASSERT_EQ(sodium_init() < 0, false);
  const auto script = embedded_assets().get(hashed_keys().script);
  ASSERT_TRUE(script.has_value());

  const auto& hashes = embedded_assets().script_hashes();
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, CspHash::Kind::script);
  EXPECT_EQ(hashes[0].source.size(), 53u);
  EXPECT_EQ(hashes[0].source, sha256_source(*script));
}

TEST(EmbeddedAssets, EveryPageGetsTheSameOneScriptHash) {
  const auto& expected = embedded_assets().script_hashes();
  ASSERT_EQ(expected.size(), 1u);
  // The answer does not depend on the page: a key not in the table and the empty key get the same
  // single hash.
  for (std::string_view page : {"/index.html", "/not-in-the-table.html", ""}) {
    const auto hashes = embedded_assets().script_hashes_for(page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0].kind, expected[0].kind) << page;
    EXPECT_EQ(hashes[0].source, expected[0].source) << page;
  }
}

// The attributes of one start tag, e.g. `<script type="module" crossorigin src="/a.js">`.
std::map<std::string, std::string> attributes(const std::string& tag) {
  // Each match is whitespace, a name and an optional double-quoted value; a bare attribute such as
  // crossorigin maps to an empty string.
  static const std::regex attribute(R"re(\s([a-zA-Z-]+)(?:="([^"]*)")?)re");
  std::map<std::string, std::string> out;
  for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attribute);
       it != std::sregex_iterator(); ++it) {
    // A repeated attribute keeps its last value.
    out[(*it)[1]] = (*it)[2];
  }
  return out;
}

// Every start tag of element `name` in `html`, with its position.
std::vector<std::pair<std::size_t, std::string>> start_tags(const std::string& html,
                                                            const std::string& name) {
  // Case-insensitive; anything after the name must start with whitespace, so a longer element name
  // that merely begins with `name` is not matched.
  const std::regex tag("<" + name + R"((\s[^>]*)?/?>)", std::regex::icase);
  std::vector<std::pair<std::size_t, std::string>> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator();
       ++it) {
    // The position is where the tag's < sits, which the caller uses to order tags and bound them
    // by head and body.
    out.emplace_back(static_cast<std::size_t>(it->position()), it->str());
  }
  return out;
}

TEST(EmbeddedAssets, StartPageLoadsItsScriptAndStylesheetOverTheStaticFrame) {
  const auto keys = hashed_keys();
  const auto page = embedded_assets().get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html = text_of(*page);

  // The page must open with the doctype, in any letter case, before anything else.
  EXPECT_TRUE(std::regex_search(html, std::regex(R"(^<!doctype html>)", std::regex::icase)));
  const auto html_tags = start_tags(html, "html");
  ASSERT_EQ(html_tags.size(), 1u);
  EXPECT_EQ(attributes(html_tags[0].second), (std::map<std::string, std::string>{{"lang", "en"}}));

  const auto head_start = html.find("<head>");
  const auto head_end = html.find("</head>");
  const auto body_start = html.find("<body>");
  const auto body_end = html.find("</body>");
  ASSERT_NE(head_start, std::string::npos);
  ASSERT_NE(head_end, std::string::npos);
  ASSERT_NE(body_start, std::string::npos);
  ASSERT_NE(body_end, std::string::npos);
  ASSERT_LT(head_end, body_start);
  // The head runs from <head> up to, but not including, </head>, so meta tags are looked for only
  // there.
  const std::string head = html.substr(head_start, head_end - head_start);

  std::vector<std::map<std::string, std::string>> metas;
  // There must be exactly two meta tags, in this order and with exactly these attributes.
  for (const auto& [pos, tag] : start_tags(head, "meta")) metas.push_back(attributes(tag));
  EXPECT_EQ(metas, (std::vector<std::map<std::string, std::string>>{
                       {{"charset", "UTF-8"}},
                       {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1.0"}},
                   }));
  EXPECT_NE(head.find("<title>Nuvo Manager</title>"), std::string::npos);

  // One script in the whole page: the module, loaded from the table's script key, with no
  // inline body.
  const auto scripts = start_tags(html, "script");
  ASSERT_EQ(scripts.size(), 1u);
  // The single script must be the module entry, with src set to the table's hashed script key.
  EXPECT_EQ(attributes(scripts[0].second),
            (std::map<std::string, std::string>{
                {"type", "module"}, {"crossorigin", ""}, {"src", keys.script}}));
  EXPECT_LT(scripts[0].first, head_end);
  // The closing tag must follow the start tag directly, so the script has no inline body.
  EXPECT_EQ(html.compare(scripts[0].first + scripts[0].second.size(), 9, "</script>"), 0);

  const auto links = start_tags(html, "link");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(attributes(links[0].second),
            (std::map<std::string, std::string>{
                {"rel", "stylesheet"}, {"crossorigin", ""}, {"href", keys.style}}));
  // The script tag comes before the stylesheet link, and both lie inside the head.
  EXPECT_LT(scripts[0].first, links[0].first);
  EXPECT_LT(links[0].first, head_end);
  EXPECT_EQ(html.find("<link rel=\"icon\""), std::string::npos);

  // Skips the six characters of <body> and keeps everything up to </body>.
  std::string body = html.substr(body_start + 6, body_end - body_start - 6);
  // The root holds the frame drawn before the script runs, as markup alone: no script, no
  // handler attributes.
  std::erase_if(body, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
  // With all whitespace removed, the root div must open the body, with the static-frame div
  // directly inside it.
  EXPECT_TRUE(body.starts_with("<divid=\"root\"><divclass=\"static-frame\"")) << body;
  EXPECT_TRUE(body.ends_with("</div>")) << body;
  // No attribute beginning with on, such as onclick, may appear anywhere from <body> on.
  EXPECT_FALSE(std::regex_search(html.substr(body_start), std::regex(R"(\son[a-z]+=)")));
}

// Compresses at quality 9 with the default window into a buffer sized by the encoder's bound; the
// test fails if compression does.
std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    data.data(), &size, out.data()));
  out.resize(size);
  return out;
}

// A table of our own, to reach the decoding failures the generated one never has.
class HandMadeTable : public ::testing::Test {
 protected:
  HandMadeTable() {
    std::string big;
    // Builds about 1 MiB of repetitive text, with lines cycling through 97 numbers, so it
    // compresses far below its size.
    for (int i = 0; big.size() < (1u << 20); ++i) big += "line " + std::to_string(i % 97) + "\n";
    big_ = bytes_of(big);

    const auto big_stream = brotli(big_);
    auto trailing = brotli(bytes_of("hello"));
    // A valid stream with one extra zero byte after its end, to check that leftover input is
    // refused.
    trailing.push_back(0);
    // Entries are stored as given: valid streams, text that is no stream, zero bytes, a stream
    // with a trailing byte, and the big stream cut in half or short by one byte.
    stored_ = {
        {"/big", big_stream},
        {"/corrupt", bytes_of("this is not a Brotli stream")},
        {"/empty-file", brotli({})},
        {"/hello", brotli(bytes_of("hello"))},
        {"/no-bytes", {}},
        {"/trailing-byte", trailing},
        {"/truncated", {big_stream.begin(), big_stream.begin() + big_stream.size() / 2}},
        {"/truncated-by-one", {big_stream.begin(), big_stream.end() - 1}},
    };
    std::vector<AssetTable::Entry> entries;
    for (const auto& [key, bytes] : stored_) entries.push_back({key, bytes});
    // The table iterates stored_'s bytes in place, so stored_ is declared before table_ and
    // outlives it.
    table_.emplace(std::move(entries), std::vector<CspHash>{{CspHash::Kind::script, "'sha256-x'"}});
  }

  std::vector<std::uint8_t> big_;
  std::map<std::string, std::vector<std::uint8_t>> stored_;  // sorted by key, as the table wants
  std::optional<AssetTable> table_;
};

TEST_F(HandMadeTable, AnswersOnlyStreamsThatDecodeCompletely) {
  const struct {
    std::string_view key;
    std::optional<std::vector<std::uint8_t>> expected;
  } cases[] = {
      {"/hello", bytes_of("hello")},
      {"/empty-file", std::vector<std::uint8_t>{}},
      {"/big", big_},  // decodes far past the stored size
      {"/corrupt", std::nullopt},
      {"/no-bytes", std::nullopt},
      {"/trailing-byte", std::nullopt},
      {"/truncated", std::nullopt},
      {"/truncated-by-one", std::nullopt},
      {"/missing", std::nullopt},
  };
  // Only a stream that decodes in full with nothing left over gives a value; garbage, empty, cut
  // or trailing input gives none, as does a key not in the table.
  for (const auto& c : cases) {
    const auto got = table_->get(c.key);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.key;
    if (got) {
      // Compares the whole decoded content, which for /big is about 1 MiB.
      EXPECT_TRUE(*got == *c.expected) << c.key;
    }
  }
}

TEST_F(HandMadeTable, IterateVisitsTheStoredBytesInKeyOrder) {
  // Records each entry's data pointer to show that iterate hands out the stored bytes themselves,
  // not decoded copies.
  std::vector<std::pair<std::string, const std::uint8_t*>> visited;
  table_->iterate([&](std::string_view key, std::span<const std::uint8_t> stored) {
    EXPECT_EQ(stored.size(), stored_.at(std::string(key)).size()) << key;
    visited.emplace_back(key, stored.data());
  });
  std::vector<std::pair<std::string, const std::uint8_t*>> expected;
  for (const auto& [key, bytes] : stored_) expected.emplace_back(key, bytes.data());
  // Keys and pointers must match stored_ in its sorted order, with one visit per entry.
  EXPECT_EQ(visited, expected);
}

}  // namespace
