/*
 * Checks the built-in window icon pixels and the bundle PNG icons in the source tree. A minimal
 * PNG reader walks the chunks, verifies each CRC with zlib and gathers the IDAT data. It then
 * inflates that data and undoes the per-row filters into an Image of tightly packed RGBA rows,
 * from which alpha_at reads single pixels. The tests compare the decoded 32x32 file byte for byte
 * with the built-in icon and probe corner and edge pixels of the larger sizes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app_config.hpp"

namespace nuvo {
namespace {

// Decoded picture: width times height pixels of four bytes each, with rows stored top to bottom
// and no padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths, image dimensions and
// CRCs.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Paeth predictor from the PNG standard: it picks whichever of left (a), above (b) or upper-left
// (c) is closest to a + b - c, with ties going to a, then to b. Example: a=10, b=20, c=15 gives
// p=15 and distances 5, 5, 0, so c is returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Just enough PNG for our own icons: 8-bit RGBA, not interlaced, any row filter. Every chunk's
// CRC is checked, so a damaged file does not pass for a picture.
std::optional<Image> decode_png(const std::vector<std::uint8_t>& file) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), file.begin())) {
    return std::nullopt;
  }
  Image image;
  std::vector<std::uint8_t> packed;
  bool ended = false;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes beyond
  // the data. The loop stops at IEND or when fewer than 12 bytes remain.
  for (std::size_t pos = 8; pos + 12 <= file.size() && !ended;) {
    const std::uint32_t size = be32(&file[pos]);
    if (pos + 12 + size > file.size()) return std::nullopt;
    const std::uint8_t* type = &file[pos + 4];
    const std::uint8_t* data = type + 4;
    // The CRC covers the type and the data but not the length.
    if (crc32(0, type, size + 4) != be32(data + size)) return std::nullopt;
    const std::string name(type, type + 4);
    if (name == "IHDR") {
      // Accepts only a 13-byte header with bit depth 8, colour type 6 (RGBA) and no interlacing;
      // the other header bytes are not checked.
      if (size != 13 || data[8] != 8 || data[9] != 6 || data[12] != 0) return std::nullopt;
      image.width = be32(data);
      image.height = be32(data + 4);
    } else if (name == "IDAT") {
      // Image data may be split over several IDAT chunks and is concatenated before inflating.
      packed.insert(packed.end(), data, data + size);
    } else if (name == "IEND") {
      ended = true;
    }
    pos += 12 + size;
  }
  // A file that ends without IEND, or that has no IHDR so its width stays 0, is refused.
  if (!ended || image.width == 0) return std::nullopt;

  const std::size_t stride = std::size_t{image.width} * 4;
  // Each inflated row carries one filter byte before its pixels. For width 32 the stride is 128,
  // so 129 * 32 = 4128 bytes are expected.
  std::vector<std::uint8_t> raw((stride + 1) * image.height);
  uLongf raw_size = raw.size();
  // The inflated size must match exactly, so both truncated and surplus data are refused.
  if (uncompress(raw.data(), &raw_size, packed.data(), packed.size()) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  image.rgba.resize(stride * image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &image.rgba[y * stride];
    // Filters predict each byte from bytes already decoded into the output: the same channel one
    // pixel to the left, and the row above. Anything outside the image counts as zero.
    const std::uint8_t* up = y > 0 ? out - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= 4 ? out[i - 4] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= 4 ? up[i - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          // Average filter: the floor of the mean of the left and above bytes.
          predicted = (a + b) / 2;
          break;
        case 4:
          predicted = paeth(a, b, c);
          break;
        default:
          return std::nullopt;
      }
      // The sum wraps modulo 256, as the PNG filters define.
      out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  return image;
}

std::uint8_t alpha_at(const std::vector<std::uint8_t>& rgba, std::size_t width, std::size_t x,
                      std::size_t y) {
  // Alpha is the fourth byte of each pixel.
  return rgba[(y * width + x) * 4 + 3];
}

TEST(DefaultWindowIcon, IsAWhiteMarkOnATransparentGround) {
  const std::span<const std::uint8_t> icon = default_window_icon_rgba();
  ASSERT_EQ(icon.size(), 4096u);
  const std::vector<std::uint8_t> rgba(icon.begin(), icon.end());
  // The top-left pixel is white with partial alpha, while both right-hand corners are fully
  // transparent.
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4),
            (std::vector<std::uint8_t>{255, 255, 255, 205}));
  EXPECT_EQ(alpha_at(rgba, 32, 31, 0), 0);   // top right
  EXPECT_EQ(alpha_at(rgba, 32, 31, 31), 0);  // bottom right

  int partial = 0;
  int opaque = 0;
  // Every pixel must be white, so only alpha shapes the mark. Both fully opaque and partly
  // transparent pixels must occur.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_EQ(rgba[i], 255);
    EXPECT_EQ(rgba[i + 1], 255);
    EXPECT_EQ(rgba[i + 2], 255);
    if (rgba[i + 3] == 255) ++opaque;
    if (rgba[i + 3] != 0 && rgba[i + 3] != 255) ++partial;
  }
  EXPECT_GT(opaque, 0);
  EXPECT_GT(partial, 0);  // anti-aliased edges
}

TEST(DefaultWindowIcon, IsThePictureOfTheBundleIcon) {
  const auto png = decode_png(read_file(std::string(NUVO_SOURCE_DIR) + "/icons/32x32.png"));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 32u);
  EXPECT_EQ(png->height, 32u);
  const std::span<const std::uint8_t> icon = default_window_icon_rgba();
  // The built-in pixels must equal the decoded 32x32 bundle icon exactly.
  EXPECT_EQ(png->rgba, std::vector<std::uint8_t>(icon.begin(), icon.end()));
}

TEST(BundleIcons, LargerSizesShowTheSameMark) {
  struct Case {
    const char* file;
    std::uint32_t size;
  };
  for (const Case& c : {Case{"icons/128x128.png", 128}, Case{"icons/128x128@2x.png", 256}}) {
    const auto png = decode_png(read_file(std::string(NUVO_SOURCE_DIR) + "/" + c.file));
    ASSERT_TRUE(png.has_value()) << c.file;
    EXPECT_EQ(png->width, c.size) << c.file;
    EXPECT_EQ(png->height, c.size) << c.file;
    const std::size_t last = c.size - 1;
    // Sampling at one sixteenth of the size lands on the same relative spot in both files: (8, 8)
    // at 128 pixels and (16, 16) at 256.
    EXPECT_EQ(alpha_at(png->rgba, c.size, c.size / 16, c.size / 16), 255) << c.file;  // top bar
    EXPECT_EQ(alpha_at(png->rgba, c.size, last, 0), 0) << c.file;
    EXPECT_EQ(alpha_at(png->rgba, c.size, last, last), 0) << c.file;
    // The arrow's tip reaches the right edge halfway down.
    EXPECT_GT(alpha_at(png->rgba, c.size, last - 1, c.size / 2), 0) << c.file;
  }
}

}  // namespace
}  // namespace nuvo
