#include "asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace nuvo {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// One complete Brotli stream, decoded from start to end. A stream that stops early, runs into an
// error or is followed by stray bytes does not count as the file.
std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out(std::max<std::size_t>(stored.size(), 64));
  std::size_t written = 0;
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();
  for (;;) {
    std::uint8_t* next_out = out.data() + written;
    std::size_t avail_out = out.size() - written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input used, stream not finished
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

AssetTable::AssetTable(std::vector<Entry> entries, std::vector<CspHash> script_hashes)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  // string_view compares through char_traits<char>: byte for byte, as unsigned, the order the
  // generator sorts by.
  const auto it = std::ranges::lower_bound(entries_, key, {}, &Entry::key);
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return decode(it->stored);
}

void AssetTable::iterate(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
  for (const auto& entry : entries_) visit(entry.key, entry.stored);
}

std::vector<CspHash> AssetTable::script_hashes_for(std::string_view /*page_key*/) const {
  // No page carries hashes of its own, so every page gets the script hashes alone.
  return script_hashes_;
}

}  // namespace nuvo
