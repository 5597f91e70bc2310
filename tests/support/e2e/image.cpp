/*
 * Provides RGB picture helpers and a small PNG codec over zlib. write_png stores every row
 * unfiltered, deflates all rows as one zlib stream and wraps it in IHDR, IDAT and IEND chunks,
 * each framed by put_chunk with a big-endian length and a CRC. decode_png walks the chunks and
 * joins every IDAT. It then inflates them into a buffer that must come out at exactly (row bytes +
 * 1) × height. Finally it undoes each row's filter against the previous reconstructed row and
 * turns grey, grey+alpha, RGB or RGBA samples into Rgb pixels.
 */
#include "e2e/image.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

namespace nuvo::e2e {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG integers are big-endian, unlike ZIP's: 13 is written as 00 00 00 0D.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The CRC covers the four type bytes and the data but not the length, which is why start is taken
// after the length is written.
void put_chunk(std::vector<std::uint8_t>& out, const char type[4],
               const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// Returns whichever of left (a), above (b) and upper-left (c) is closest to a + b - c, with ties
// going to a, then b. For a=10, b=20, c=15: p=15, the distances are 5, 5 and 0, so c is returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

Image Image::crop(int x, int y, int w, int h) const {
  // Both corners are clamped, so a rectangle partly or wholly outside gives a smaller or empty
  // image. With width 10, crop(8, 0, 5, 1) spans only columns 8 and 9, and a negative w gives
  // width 0.
  const int x0 = std::clamp(x, 0, width), y0 = std::clamp(y, 0, height);
  const int x1 = std::clamp(x + w, x0, width), y1 = std::clamp(y + h, y0, height);
  Image out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
  for (int row = y0; row < y1; ++row) {
    for (int col = x0; col < x1; ++col) out.pixels.push_back(at(col, row));
  }
  return out;
}

bool is_one_flat_colour(const Image& image) {
  if (image.pixels.empty()) return true;
  const Rgb first = image.pixels.front();
  return std::all_of(image.pixels.begin(), image.pixels.end(),
                     [&](const Rgb& p) { return p == first; });
}

// Each colour is packed into a 24-bit key. The scan stops as soon as limit distinct keys are seen,
// so a busy picture costs at most limit set entries.
std::size_t count_colours(const Image& image, std::size_t limit) {
  std::set<std::uint32_t> seen;
  for (const Rgb& p : image.pixels) {
    seen.insert((std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b);
    if (seen.size() >= limit) break;
  }
  return seen.size();
}

std::expected<void, std::string> write_png(const Image& image, const std::filesystem::path& path) {
  // The PNG header cannot state a zero width or height, so an empty image is refused before any
  // work.
  if (image.width <= 0 || image.height <= 0) return std::unexpected("write_png: empty image");
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(image.height) * (1 + 3 * image.width));
  for (int y = 0; y < image.height; ++y) {
    // Every row starts with its filter byte; filter 0 keeps the samples as they are.
    raw.push_back(0);  // filter: none
    for (int x = 0; x < image.width; ++x) {
      const Rgb p = image.at(x, y);
      raw.insert(raw.end(), {p.r, p.g, p.b});
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  // compress2 writes a zlib stream with header and checksum, the form IDAT data takes, at level 6.
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) !=
      Z_OK) {
    return std::unexpected("write_png: zlib failed");
  }
  packed.resize(packed_size);

  std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  put_u32(header, static_cast<std::uint32_t>(image.width));
  put_u32(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit, RGB, deflate, adaptive, no interlace
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});

  // trunc replaces any earlier file; a failed open or write shows up in the stream state that is
  // checked next.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file) return std::unexpected("write_png: cannot write " + path.string());
  return {};
}

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> png) {
  if (png.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), png.begin())) {
    return std::unexpected("not a PNG");
  }
  std::size_t pos = kSignature.size();
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<std::uint8_t> packed;
  bool have_header = false;
  // Each chunk needs 12 bytes besides its data (length, type, CRC). The loop ends when fewer
  // remain, and a length running past the end is refused before data is touched.
  while (pos + 12 <= png.size()) {
    const std::uint32_t length = get_u32(&png[pos]);
    if (pos + 12 + std::size_t{length} > png.size()) return std::unexpected("truncated PNG chunk");
    const std::string type(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    const std::uint8_t* data = &png[pos + 8];
    if (type == "IHDR") {
      // IHDR data is 13 bytes: width, height, depth, colour type, compression, filter and
      // interlace, the last at offset 12.
      if (length != 13) return std::unexpected("bad IHDR");
      width = get_u32(data);
      height = get_u32(data + 4);
      const int depth = data[8], colour = data[9], interlace = data[12];
      if (depth != 8 || interlace != 0)
        return std::unexpected("unsupported PNG depth or interlace");
      // Maps the colour type to samples per pixel: 0 grey, 2 RGB, 4 grey+alpha, 6 RGBA. Any other
      // type, palette included, is refused.
      switch (colour) {
        case 0:
          channels = 1;
          break;
        case 2:
          channels = 3;
          break;
        case 4:
          channels = 2;
          break;
        case 6:
          channels = 4;
          break;
        default:
          return std::unexpected("unsupported PNG colour type " + std::to_string(colour));
      }
      have_header = true;
    } else if (type == "IDAT") {
      // Image data may be split over several IDAT chunks, which form one zlib stream only when
      // joined in order.
      packed.insert(packed.end(), data, data + length);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + std::size_t{length};
  }
  // The 32768 cap on each side bounds the raw buffer size computed below.
  if (!have_header || width == 0 || height == 0 || width > 1u << 15 || height > 1u << 15) {
    return std::unexpected("PNG without a usable header");
  }
  const std::size_t stride = std::size_t{width} * channels;
  // Each row is stride sample bytes plus one filter byte, so 3 RGB pixels take 10 bytes per row.
  std::vector<std::uint8_t> raw((stride + 1) * height);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  // Anything other than inflating to exactly this size is refused, so a short or overlong stream
  // does not yield an image.
  if (uncompress(raw.data(), &raw_size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      raw_size != raw.size()) {
    return std::unexpected("PNG data does not inflate to the image size");
  }

  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.reserve(std::size_t{width} * height);
  // previous starts at zero, which is what the filters treat as the row above the first one.
  std::vector<std::uint8_t> previous(stride, 0), row(stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* line = &raw[y * (stride + 1)];
    const int filter = line[0];
    for (std::size_t i = 0; i < stride; ++i) {
      // channels is the distance to the same sample of the pixel on the left; for the first
      // pixel's bytes there is none, so a and c are 0.
      const int a = i >= static_cast<std::size_t>(channels) ? row[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= static_cast<std::size_t>(channels) ? previous[i - channels] : 0;
      int predictor = 0;
      switch (filter) {
        case 0:
          predictor = 0;
          break;
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          // The average uses integer division, so (5 + 8) / 2 gives 6.
          predictor = (a + b) / 2;
          break;
        case 4:
          predictor = paeth(a, b, c);
          break;
        default:
          return std::unexpected("bad PNG row filter");
      }
      // Reconstruction wraps modulo 256: a stored byte of 250 with predictor 10 gives 4.
      row[i] = static_cast<std::uint8_t>(line[1 + i] + predictor);
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = &row[x * channels];
      // Grey and grey+alpha copy the grey sample into all three channels; alpha (p[1], or p[3] for
      // RGBA) is not read.
      if (channels <= 2) {
        image.pixels.push_back({p[0], p[0], p[0]});
      } else {
        image.pixels.push_back({p[0], p[1], p[2]});
      }
    }
    // The swap makes the row just built the next row's "above" without copying; row's old bytes
    // are all overwritten before use.
    std::swap(previous, row);
  }
  return image;
}

}  // namespace nuvo::e2e
