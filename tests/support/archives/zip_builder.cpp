/*
 * Builds ZIP archives byte by byte for tests. compress turns an entry's content into the chosen
 * method's stream. build_zip then writes, for each entry in order, a local header followed by its
 * packed data, while it builds the matching central-directory record in a second buffer. After the
 * last entry it appends that directory and closes the archive with the end record, whose offsets
 * point back into the same buffer. Every field is little-endian through put16 and put32, every
 * entry carries the same fixed DOS time and date, and the part offsets go out through ZipLayout
 * only when a pointer is given.
 */
#include "zip_builder.hpp"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace nuvo::test_archives {

namespace {

// DOS date packing puts the years since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day
// in bits 0 to 4.
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;  // 2024-01-01
// DOS time packing puts the hour in bits 11 to 15, the minutes in bits 5 to 10 and the seconds
// halved in bits 0 to 4, so only the hour is non-zero here.
constexpr std::uint16_t kDosTime = 12 << 11;                             // 12:00:00
constexpr std::uint16_t kUtf8NameFlag = 1 << 11;

// Writes the low byte first, as every ZIP field is little-endian: 0x1234 goes out as 0x34 then
// 0x12, and any bits above 16 are dropped by the casts.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Writes the low half first, so 0x11223344 becomes 44 33 22 11.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void put_bytes(std::vector<std::uint8_t>& out, const std::string& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Gives the minimum reader version for each method, written as major times ten plus minor, so 20
// means 2.0; stored and deflate share the default.
std::uint16_t version_needed(Method method) {
  switch (method) {
    case Method::bzip2:
      return 46;
    case Method::zstd:
      return 63;
    default:
      return 20;
  }
}

std::string deflate_raw(const std::string& data) {
  z_stream stream{};
  // A window of -15 makes zlib emit raw deflate, with no zlib header or trailer, which is the form
  // a ZIP entry holds.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound sizes the buffer so that one Z_FINISH call can end the stream; total_out then
  // trims the buffer to what was written.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // The stream is ended before the result check, so its memory is also freed when deflate fails.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string bzip2(const std::string& data) {
  // Leaves room for output a little larger than the input, since incompressible data grows: 1000
  // bytes get 1000 + 10 + 601 = 1611. The call then overwrites size with the bytes actually
  // written.
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 601);
  std::string out(size, '\0');
  // Uses block size 9, no verbose output and work factor 0, which selects the library's default.
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 compression failed");
  out.resize(size);
  return out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // Compresses at level 3 into a buffer of ZSTD_compressBound size, which is enough for any input.
  const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // zstd encodes failure in the returned size, which only ZSTD_isError can tell apart from a
  // length.
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

bool has_high_byte(const std::string& name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) > 0x7F) return true;
  return false;
}

}  // namespace

std::string compress(Method method, const std::string& data) {
  switch (method) {
    case Method::stored:
      return data;
    case Method::deflate:
      return deflate_raw(data);
    case Method::bzip2:
      return bzip2(data);
    case Method::zstd:
      return zstd(data);
  }
  // This is reached only for a Method value outside the four named enumerators, such as one cast
  // from a raw number.
  throw std::invalid_argument("unknown method");
}

std::vector<std::uint8_t> build_zip(const std::vector<ZipEntryDef>& entries, ZipLayout* layout) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> central;
  ZipLayout where;
  for (const ZipEntryDef& entry : entries) {
    // The CRC is taken over the uncompressed content, while the size fields use the packed length.
    const std::string packed = compress(entry.method, entry.content);
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                         static_cast<uInt>(entry.content.size())));
    const std::uint16_t flags =
        entry.utf8_flag.value_or(has_high_byte(entry.name)) ? kUtf8NameFlag : 0;
    const auto method = static_cast<std::uint16_t>(entry.method);
    // Taken before the header is written, this is the position that the central record gives for
    // the local header.
    const auto offset = static_cast<std::uint32_t>(out.size());
    where.local_header_offsets.push_back(out.size());

    put32(out, 0x04034b50);
    put16(out, version_needed(entry.method));
    put16(out, flags);
    put16(out, method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(packed.size()));
    // Both headers carry this same declared size, which may differ from the content's real length.
    const std::uint32_t declared =
        entry.declared_size.value_or(static_cast<std::uint32_t>(entry.content.size()));
    put32(out, declared);
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    // With no extra field, the name is followed directly by the packed data, which is where
    // data_offsets points.
    put16(out, 0);
    put_bytes(out, entry.name);
    where.data_offsets.push_back(out.size());
    put_bytes(out, packed);

    // A name ending in '/' marks a folder; an empty name never does.
    const bool is_folder = !entry.name.empty() && entry.name.back() == '/';
    // Without a Unix mode, the low byte holds MS-DOS attributes: 0x10 for a directory, 0x20 for
    // the archive bit.
    std::uint32_t external = is_folder ? 0x10 : 0x20;
    std::uint16_t made_by = 63;
    if (entry.unix_mode) {
      // With a mode, the Unix bits go in the high 16 bits and made_by gets 3 (Unix) in its high
      // byte, so 0100755 becomes 0x81ED0000.
      external = (*entry.unix_mode << 16) | (is_folder ? 0x10 : 0);
      made_by = (3 << 8) | 63;
    }
    put32(central, 0x02014b50);
    put16(central, made_by);
    put16(central, version_needed(entry.method));
    put16(central, flags);
    put16(central, method);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(packed.size()));
    put32(central, declared);
    put16(central, static_cast<std::uint32_t>(entry.name.size()));
    put16(central, 0);  // extra field
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, external);
    put32(central, offset);
    put_bytes(central, entry.name);
  }
  where.central_directory_offset = out.size();
  out.insert(out.end(), central.begin(), central.end());
  where.end_record_offset = out.size();
  // The end record holds two zero disk numbers, then the entry count on this disk and in total
  // (both entries.size()), the directory's size and its offset, and a zero comment length.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, static_cast<std::uint32_t>(where.central_directory_offset));
  put16(out, 0);
  if (layout != nullptr) *layout = where;
  return out;
}

}  // namespace nuvo::test_archives
