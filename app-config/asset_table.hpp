// The page's files, compiled into the program Brotli-compressed and looked up by exact path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvo {

struct CspHash {
  enum class Kind { script, style };
  Kind kind;
  std::string source;  // "'sha256-...'", quotes included
};

class AssetTable {
 public:
  struct Entry {
    std::string_view key;                  // absolute, "/"-separated, starts with "/"
    std::span<const std::uint8_t> stored;  // one complete Brotli stream
  };

  // `entries` must be sorted by key bytes; the generated table is.
  AssetTable(std::vector<Entry> entries, std::vector<CspHash> script_hashes);

  // The shell's asset-interface hook; there is nothing to prepare.
  void setup() const {}

  // The file stored under exactly `key`, decoded into a fresh buffer; none for a missing key
  // or a stream that does not decode.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every (key, stored bytes) pair in the table's own (key) order, not decoded.
  void iterate(
      const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const;

  // The script hashes plus the page's own hashes (there are none): the same for every key.
  [[nodiscard]] std::vector<CspHash> script_hashes_for(std::string_view page_key) const;

  [[nodiscard]] const std::vector<CspHash>& script_hashes() const { return script_hashes_; }

 private:
  std::vector<Entry> entries_;
  std::vector<CspHash> script_hashes_;
};

// The table generated from the front end's build output (tools/asset_gen).
const AssetTable& embedded_assets();

}  // namespace nuvo
