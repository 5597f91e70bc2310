// An RGB picture (from the X server or a WebDriver screenshot), PNG in and out, and the
// "did anything render" check that the tests and the benchmark share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace nuvo::e2e {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // rows from the top

  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // The rectangle [x, x+w) x [y, y+h), clipped to the picture.
  Image crop(int x, int y, int w, int h) const;
};

// True when every pixel has the same colour (also for an empty picture): nothing was drawn yet,
// or the page is blank.
bool is_one_flat_colour(const Image& image);

// The number of different colours, counted up to `limit`.
std::size_t count_colours(const Image& image, std::size_t limit = 1024);

// 8-bit RGB PNG, written with zlib.
[[nodiscard]] std::expected<void, std::string> write_png(const Image& image,
                                                         const std::filesystem::path& path);

// Reads the PNGs that browsers and cairo write: 8-bit, non-interlaced, grey, RGB or RGBA
// (alpha is dropped).
[[nodiscard]] std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> png);

}  // namespace nuvo::e2e
