// Builds ZIP archives in memory for the tests, byte by byte, so an entry can use any of the four
// methods the reader must handle and carry any name at all (NUL bytes, "..", backslashes,
// absolute paths), which no archiver would write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nuvo::test_archives {

enum class Method : std::uint16_t { stored = 0, deflate = 8, bzip2 = 12, zstd = 93 };

struct ZipEntryDef {
  std::string name;  // the stored name bytes, exactly
  std::string content;
  Method method = Method::deflate;
  // Unix permission and type bits (e.g. 0100755); the entry is then marked as made on Unix.
  // None: made on MS-DOS, no permissions.
  std::optional<std::uint32_t> unix_mode;
  // Sets the "name is UTF-8" flag; by default set when the name has a byte above 0x7F.
  std::optional<bool> utf8_flag;
  // The decompressed size both headers state; by default the content's. Smaller than the
  // content: an archive whose entry runs past its declaration, as a ZIP bomb's does.
  std::optional<std::uint32_t> declared_size = std::nullopt;
};

// An entry definition with every member given, for brace-free call sites.
inline ZipEntryDef zip_entry(std::string name, std::string content, Method method = Method::deflate,
                             std::optional<std::uint32_t> unix_mode = std::nullopt,
                             std::optional<bool> utf8_flag = std::nullopt) {
  return {std::move(name), std::move(content), method, unix_mode, utf8_flag, std::nullopt};
}

// An entry whose headers state `declared` bytes, whatever its content holds.
inline ZipEntryDef zip_entry_declaring(std::string name, std::string content, Method method,
                                       std::uint32_t declared) {
  ZipEntryDef entry = zip_entry(std::move(name), std::move(content), method);
  entry.declared_size = declared;
  return entry;
}

// Where each entry's parts landed, for tests that damage one of them.
struct ZipLayout {
  std::vector<std::size_t> local_header_offsets;
  std::vector<std::size_t> data_offsets;
  std::size_t central_directory_offset = 0;
  std::size_t end_record_offset = 0;
};

// A complete archive: local headers with their data, the central directory and the end record.
std::vector<std::uint8_t> build_zip(const std::vector<ZipEntryDef>& entries,
                                    ZipLayout* layout = nullptr);

// The compressed form of `data` as the given method stores it (raw deflate, a bzip2 stream, a
// Zstandard frame; unchanged for stored).
std::string compress(Method method, const std::string& data);

}  // namespace nuvo::test_archives
