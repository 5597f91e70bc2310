// Draws the logo mark once, from the geometry below, into every form the program carries:
//   ui/public/logo.svg             the vector mark the page shows in its title bar
//   icons/32x32.png, 128x128.png, 128x128@2x.png (256 x 256)   bundle icons
//   icons/icon.ico                 the program file's icon (one 32 x 32, 32-bpp BMP image)
//   app-config/default_icon.cpp    the same 32 x 32 picture as raw RGBA, the default window icon
//
// It is run by hand when the mark changes, never by the build, and its outputs are checked in:
//
//   g++ -std=c++23 -O2 tools/icons/icon_gen.cpp -lz -o /tmp/icon_gen
//   /tmp/icon_gen .            (from the repository root; the argument is that root)
//
// The mark: three white horizontal bars whose right ends together form one arrow head, on a
// transparent ground. Pixels are anti-aliased by exact area coverage (each polygon is clipped to
// each pixel square), so the raster is a faithful sampling of the very paths in the SVG. The mark
// fills its 165 x 167 box; a square raster fits the box by height and centres it, as an SVG
// renderer does. The 0.5-unit cut at the top-left corner puts that corner pixel at alpha 205.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Point {
  double x;
  double y;
};
using Polygon = std::vector<Point>;

constexpr double kBoxWidth = 165;
constexpr double kBoxHeight = 167;

// Three bars 47 units high with 13-unit gaps; their right ends follow one arrow outline from
// (110, 0) out to the tip (165, 83.5) and back to (110, 167).
const std::array<Polygon, 3> kMark = {{
    {{0.5, 0}, {110, 0}, {141, 47}, {0, 47}, {0, 0.5}},
    {{0, 60}, {149.5, 60}, {165, 83.5}, {149.5, 107}, {0, 107}},
    {{0, 120}, {141, 120}, {110, 167}, {0, 167}},
}};

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string text = buf;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string svg_text() {
  const std::string w = number(kBoxWidth);
  const std::string h = number(kBoxHeight);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                    "\" viewBox=\"0 0 " + w + " " + h + "\">";
  for (const Polygon& poly : kMark) {
    std::string d = "M" + number(poly[0].x) + " " + number(poly[0].y);
    for (std::size_t i = 1; i < poly.size(); ++i) {
      const Point& prev = poly[i - 1];
      const Point& p = poly[i];
      if (p.y == prev.y) {
        d += "H" + number(p.x);
      } else if (p.x == prev.x) {
        d += "V" + number(p.y);
      } else {
        d += "L" + number(p.x) + " " + number(p.y);
      }
    }
    svg += "<path fill=\"white\" d=\"" + d + "Z\"/>";
  }
  return svg + "</svg>\n";
}

// Sutherland-Hodgman against one axis-aligned half-plane; good for area even when the polygon
// is concave.
Polygon clip(const Polygon& in, int axis, double bound, bool keep_above) {
  Polygon out;
  auto coord = [axis](const Point& p) { return axis == 0 ? p.x : p.y; };
  auto inside = [&](const Point& p) { return keep_above ? coord(p) >= bound : coord(p) <= bound; };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const Point& a = in[i];
    const Point& b = in[(i + 1) % in.size()];
    if (inside(a)) out.push_back(a);
    if (inside(a) != inside(b)) {
      const double t = (bound - coord(a)) / (coord(b) - coord(a));
      out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
    }
  }
  return out;
}

double area(const Polygon& poly) {
  double twice = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point& a = poly[i];
    const Point& b = poly[(i + 1) % poly.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::abs(twice) / 2;
}

// Straight-alpha RGBA, rows from the top: white everywhere, alpha = covered share of the pixel.
// White under alpha 0 too, so that scaling without premultiplying leaves no dark fringe.
std::vector<std::uint8_t> render(int size) {
  const double scale = size / std::max(kBoxWidth, kBoxHeight);
  const double dx = (size - kBoxWidth * scale) / 2;
  const double dy = (size - kBoxHeight * scale) / 2;
  std::vector<Polygon> device;
  for (const Polygon& poly : kMark) {
    Polygon mapped;
    for (const Point& p : poly) mapped.push_back({dx + p.x * scale, dy + p.y * scale});
    device.push_back(std::move(mapped));
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 255);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double covered = 0;  // the bars do not overlap, so their shares add up
      for (const Polygon& poly : device) {
        Polygon part = clip(poly, 0, x, true);
        part = clip(part, 0, x + 1, false);
        part = clip(part, 1, y, true);
        part = clip(part, 1, y + 1, false);
        if (part.size() >= 3) covered += area(part);
      }
      const long alpha = std::lround(std::clamp(covered, 0.0, 1.0) * 255);
      rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return rgba;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void put_le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put_be32(png, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string png_file(const std::vector<std::uint8_t>& rgba, int size) {
  std::string raw;  // each row behind filter type 0 (none)
  for (int y = 0; y < size; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgba.data()) + static_cast<std::size_t>(y) * size * 4,
               static_cast<std::size_t>(size) * 4);
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK) {
    std::cerr << "deflate failed\n";
    std::exit(1);
  }
  packed.resize(packed_size);

  std::string ihdr;
  put_be32(ihdr, size);
  put_be32(ihdr, size);
  ihdr +=
      std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

// One 32-bpp BMP image: the header with twice the height (colour rows, then the mask), BGRA rows
// from the bottom, and the 1-bpp AND mask (1 where the pixel is fully transparent).
std::string ico_file(const std::vector<std::uint8_t>& rgba, int size) {
  std::string image;
  put_le32(image, 40);
  put_le32(image, size);
  put_le32(image, size * 2);
  put_le16(image, 1);   // planes
  put_le16(image, 32);  // bits per pixel
  put_le32(image, 0);   // BI_RGB
  const std::size_t mask_stride = ((static_cast<std::size_t>(size) + 31) / 32) * 4;
  put_le32(image, static_cast<std::uint32_t>(size * size * 4 + mask_stride * size));
  put_le32(image, 0);
  put_le32(image, 0);
  put_le32(image, 0);
  put_le32(image, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      image += static_cast<char>(p[2]);
      image += static_cast<char>(p[1]);
      image += static_cast<char>(p[0]);
      image += static_cast<char>(p[3]);
    }
  }
  for (int y = size - 1; y >= 0; --y) {
    std::string row(mask_stride, '\0');
    for (int x = 0; x < size; ++x) {
      if (rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3] == 0) {
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      }
    }
    image += row;
  }

  std::string ico;
  put_le16(ico, 0);  // reserved
  put_le16(ico, 1);  // icon
  put_le16(ico, 1);  // one image
  ico += static_cast<char>(size);
  ico += static_cast<char>(size);
  ico += '\0';  // no palette
  ico += '\0';
  put_le16(ico, 1);  // planes
  put_le16(ico, 32);
  put_le32(ico, static_cast<std::uint32_t>(image.size()));
  put_le32(ico, 6 + 16);
  return ico + image;
}

std::string icon_source(const std::vector<std::uint8_t>& rgba) {
  std::string src =
      "// The default window icon: the logo mark, 32 x 32 RGBA, straight alpha, rows from the "
      "top.\n"
      "// Written by tools/icons/icon_gen.cpp together with icons/ and ui/public/logo.svg; change\n"
      "// the mark there and run it again rather than editing these bytes.\n"
      "#include <array>\n"
      "#include <cstdint>\n"
      "#include <span>\n"
      "\n"
      "#include \"app_config.hpp\"\n"
      "\n"
      "namespace nuvo {\n"
      "namespace {\n"
      "\n"
      "constexpr std::array<std::uint8_t, 4096> kDefaultIcon = {\n";
  for (std::size_t i = 0; i < rgba.size(); i += 16) {
    src += "   ";
    for (std::size_t j = i; j < i + 16; ++j) {
      char byte[8];
      std::snprintf(byte, sizeof byte, " 0x%02x,", rgba[j]);
      src += byte;
    }
    src += "\n";
  }
  src +=
      "};\n"
      "\n"
      "}  // namespace\n"
      "\n"
      "std::span<const std::uint8_t> default_window_icon_rgba() { return kDefaultIcon; }\n"
      "\n"
      "}  // namespace nuvo\n";
  return src;
}

void write(const std::filesystem::path& path, const std::string& data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    std::exit(1);
  }
  std::cout << "wrote " << path.string() << " (" << data.size() << " bytes)\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: icon_gen <repository root>\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::vector<std::uint8_t> small = render(32);

  // What the window icon promises; a change of the mark that breaks it must not slip through.
  auto alpha_at = [&](int x, int y) {
    return small[(static_cast<std::size_t>(y) * 32 + x) * 4 + 3];
  };
  if (alpha_at(0, 0) != 205 || alpha_at(31, 0) != 0 || alpha_at(31, 31) != 0) {
    std::cerr << "corner alphas " << int{alpha_at(0, 0)} << ", " << int{alpha_at(31, 0)} << ", "
              << int{alpha_at(31, 31)} << " (want 205, 0, 0)\n";
    return 1;
  }

  write(root / "ui/public/logo.svg", svg_text());
  write(root / "icons/32x32.png", png_file(small, 32));
  write(root / "icons/128x128.png", png_file(render(128), 128));
  write(root / "icons/128x128@2x.png", png_file(render(256), 256));
  write(root / "icons/icon.ico", ico_file(small, 32));
  write(root / "app-config/default_icon.cpp", icon_source(small));
  return 0;
}
