// Reads the compiled .res file back, the way the linker will, and checks what it carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app_config.hpp"

namespace nuvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kIcon = 3;
constexpr std::uint16_t kVersion = 16;
constexpr std::uint16_t kGroupIcon = 14;
constexpr std::uint16_t kManifest = 24;

// Reads a little-endian 16-bit value. `b.at` throws on a short buffer, so a truncated file fails
// the test instead of reading past the end. Example: bytes 0x34, 0x12 give 0x1234.
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// Joins two 16-bit halves, low half first. Example: bytes 01 00 02 00 give 0x00020001.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return le16(b, at) | (std::uint32_t{le16(b, at + 2)} << 16);
}

// Rounds up to a multiple of 4, for example 5 to 8 and 8 to 8. Both .res entries and version nodes
// are padded to 4-byte boundaries.
std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// UTF-16 text up to its terminator; our resources only hold ASCII.
std::string utf16(const Bytes& b, std::size_t& at, std::size_t end) {
  std::string text;
  // Stops at `end` when no terminator fits, so an unterminated text cannot run into the next
  // field. On return, `at` sits just past the terminator, so the caller continues with the
  // following field.
  while (at + 1 < end) {
    const std::uint16_t unit = le16(b, at);
    at += 2;
    if (unit == 0) break;
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

// A resource type or name: a number (0xFFFF, then the id) or a text.
using Id = std::variant<std::uint16_t, std::string>;

Id read_id(const Bytes& b, std::size_t& at, std::size_t end) {
  // A leading 0xFFFF means the next 16-bit unit is a numeric id, four bytes in all. Otherwise the
  // field is a zero-terminated UTF-16 text.
  if (le16(b, at) == 0xffff) {
    const std::uint16_t id = le16(b, at + 2);
    at += 4;
    return id;
  }
  return utf16(b, at, end);
}

// One entry of the .res file: its type, its name, the language from its header, and its own copy
// of the data bytes.
struct Resource {
  Id type;
  Id name;
  std::uint16_t language = 0;
  Bytes data;
};

// Walks the entries in order. Each header gives the data size and the header size, the data starts
// right after the header, and the next entry starts at the data's end rounded up to 4. A tail
// shorter than 32 bytes stops the loop.
std::vector<Resource> read_res(const Bytes& file) {
  std::vector<Resource> resources;
  std::size_t at = 0;
  while (at + 32 <= file.size()) {
    const std::uint32_t data_size = le32(file, at);
    const std::uint32_t header_size = le32(file, at + 4);
    // The header size counts from the entry's start, so `header_end` is where the data begins.
    const std::size_t header_end = at + header_size;
    std::size_t cursor = at + 8;
    Resource resource;
    resource.type = read_id(file, cursor, header_end);
    resource.name = read_id(file, cursor, header_end);
    // The type and name have variable length, so the fixed fields after them start at the next
    // 4-byte boundary.
    cursor = align4(cursor);
    cursor += 4;  // DataVersion
    cursor += 2;  // MemoryFlags
    resource.language = le16(file, cursor);
    const std::size_t data_at = header_end;
    // The data is copied so that each Resource keeps its bytes after the caller's file buffer is
    // gone.
    resource.data.assign(file.begin() + static_cast<std::ptrdiff_t>(data_at),
                         file.begin() + static_cast<std::ptrdiff_t>(data_at + data_size));
    // The file opens with an empty entry that only marks it as a 32-bit resource file.
    if (!(data_size == 0 && resource.type == Id(std::uint16_t{0}))) {
      resources.push_back(std::move(resource));
    }
    // Example: data at 64 with 10 bytes ends at 74, so the next entry starts at 76.
    at = align4(data_at + data_size);
  }
  // `at` equals the file size only when the last entry's padded end is the file's end, so a
  // leftover tail fails here.
  EXPECT_EQ(at, file.size()) << "trailing bytes in the .res file";
  return resources;
}

// One node of a version record: length, value length, type, key, value, children.
struct VersionNode {
  std::string key;
  // True when the node's type word is 1; then `value_text` holds the value, otherwise `value`
  // holds the raw bytes.
  bool text = false;
  Bytes value;
  std::string value_text;
  std::vector<VersionNode> children;
};

VersionNode read_version_node(const Bytes& b, std::size_t at) {
  VersionNode node;
  // The first word is the node's whole length including its children, so `end` bounds the key, the
  // value and every child.
  const std::size_t end = at + le16(b, at);
  const std::uint16_t value_length = le16(b, at + 2);
  node.text = le16(b, at + 4) == 1;
  std::size_t cursor = at + 6;
  node.key = utf16(b, cursor, end);
  cursor = align4(cursor);
  if (node.text) {
    // Counted in characters; windres and rc differ on the terminator, so read up to it.
    const std::size_t value_end = std::min(end, cursor + std::size_t{value_length} * 2);
    // A separate cursor, because the value's end comes from its counted length, not from where the
    // terminator was found.
    std::size_t text_at = cursor;
    node.value_text = utf16(b, text_at, value_end);
    cursor = value_end;
  } else {
    // For a binary node the value length counts bytes, not characters.
    node.value.assign(b.begin() + static_cast<std::ptrdiff_t>(cursor),
                      b.begin() + static_cast<std::ptrdiff_t>(cursor + value_length));
    cursor += value_length;
  }
  cursor = align4(cursor);
  while (cursor < end) {
    node.children.push_back(read_version_node(b, cursor));
    // Each child's own length word gives the step to the next one. Example: a child at 92 with
    // length 34 ends at 126, so the next child starts at 128.
    cursor = align4(cursor + le16(b, cursor));
  }
  return node;
}

// Returns the first child whose key matches exactly, or nullptr; the tests assert non-null before
// using it.
const VersionNode* child(const VersionNode& node, const std::string& key) {
  for (const VersionNode& c : node.children) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

// Reads and parses the .res file once per suite. All tests share the list through the static
// pointer, and `find` searches it.
class CompiledResources : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream in(NUVO_RESOURCES_RES, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << NUVO_RESOURCES_RES;
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Held on the heap so the parsed list lives across the suite's tests; TearDownTestSuite
    // deletes it.
    resources_ = new std::vector<Resource>(read_res(file));
  }
  static void TearDownTestSuite() {
    delete resources_;
    resources_ = nullptr;
  }

  static const Resource* find(std::uint16_t type, const Id& name) {
    for (const Resource& r : *resources_) {
      // Names compare as variants, so a numeric name never matches a text name.
      if (r.type == Id(type) && r.name == name) return &r;
    }
    return nullptr;
  }

  static std::vector<Resource>* resources_;
};

std::vector<Resource>* CompiledResources::resources_ = nullptr;

TEST_F(CompiledResources, HoldTheVersionRecordTheIconAndTheManifestOnly) {
  // A set of (type, name) pairs, so any extra or missing resource fails the comparison. Duplicate
  // pairs collapse into one.
  std::set<std::pair<std::uint16_t, std::uint16_t>> found;
  for (const Resource& r : *resources_) {
    ASSERT_TRUE(std::holds_alternative<std::uint16_t>(r.type));
    ASSERT_TRUE(std::holds_alternative<std::uint16_t>(r.name));
    found.insert({std::get<std::uint16_t>(r.type), std::get<std::uint16_t>(r.name)});
  }
  const std::set<std::pair<std::uint16_t, std::uint16_t>> expected = {
      {kVersion, 1}, {kGroupIcon, 32512}, {kIcon, 1}, {kManifest, 1}};
  EXPECT_EQ(found, expected);
}

TEST_F(CompiledResources, VersionRecordNamesTheProduct) {
  const Resource* version = find(kVersion, std::uint16_t{1});
  ASSERT_NE(version, nullptr);
  // The resource's data is a single root node starting at offset 0.
  const VersionNode root = read_version_node(version->data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");

  // VS_FIXEDFILEINFO: signature, structure version, file and product versions, ..., file type.
  ASSERT_EQ(root.value.size(), 52u);
  EXPECT_EQ(le32(root.value, 0), 0xfeef04bdu);
  // Each version is two 32-bit words, major<<16|minor and then build<<16|revision. Example:
  // (0<<16)|2 gives 2.
  EXPECT_EQ(le32(root.value, 8), (0u << 16) | 2u);   // file version 0.2
  EXPECT_EQ(le32(root.value, 12), (4u << 16) | 0u);  // .4.0
  EXPECT_EQ(le32(root.value, 16), (0u << 16) | 2u);  // product version 0.2
  EXPECT_EQ(le32(root.value, 20), (4u << 16) | 0u);  // .4.0
  EXPECT_EQ(le32(root.value, 36), 0x1u);             // VFT_APP

  const VersionNode* strings = child(root, "StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& table = strings->children[0];
  EXPECT_EQ(table.key, "000004b0");  // language 0, code page 1200
  std::map<std::string, std::string> values;
  for (const VersionNode& value : table.children) {
    EXPECT_TRUE(value.text) << value.key;
    // A repeated key overwrites the earlier one. The whole-map comparison below fails on any extra
    // or missing string.
    values[value.key] = value.value_text;
  }
  const std::map<std::string, std::string> expected = {
      {"CompanyName", "vantoro"},  {"FileDescription", "Nuvo.Manager"},
      {"FileVersion", "0.2.4"},    {"ProductName", "Nuvo.Manager"},
      {"ProductVersion", "0.2.4"},
  };
  EXPECT_EQ(values, expected);

  const VersionNode* var = child(root, "VarFileInfo");
  ASSERT_NE(var, nullptr);
  const VersionNode* translation = child(*var, "Translation");
  ASSERT_NE(translation, nullptr);
  // Two 16-bit words, language then code page, which must agree with the table key checked above.
  ASSERT_EQ(translation->value.size(), 4u);
  EXPECT_EQ(le16(translation->value, 0), 0);
  EXPECT_EQ(le16(translation->value, 2), 1200);
}

TEST_F(CompiledResources, IconGroupHoldsTheWindowIcon) {
  const Resource* group = find(kGroupIcon, std::uint16_t{32512});
  ASSERT_NE(group, nullptr);
  const Bytes& dir = group->data;
  // A 6-byte directory header plus one 14-byte entry.
  ASSERT_EQ(dir.size(), 6u + 14u);
  EXPECT_EQ(le16(dir, 0), 0);
  EXPECT_EQ(le16(dir, 2), 1);    // icons, not cursors
  ASSERT_EQ(le16(dir, 4), 1);    // one image
  EXPECT_EQ(dir[6], 32);         // width
  EXPECT_EQ(dir[7], 32);         // height
  EXPECT_EQ(le16(dir, 12), 32);  // bits per pixel
  // The entry's last word, at 6+12, is the id of the icon resource that holds the image.
  const std::uint16_t icon_id = le16(dir, 18);

  const Resource* icon = find(kIcon, icon_id);
  ASSERT_NE(icon, nullptr);
  const Bytes& bmp = icon->data;
  // The byte count stored in the entry at offset 14 must equal the icon's data size.
  EXPECT_EQ(le32(dir, 14), bmp.size());
  // A 40-byte header plus 32*32*4 = 4096 colour bytes.
  ASSERT_GE(bmp.size(), 40u + 4096u);
  EXPECT_EQ(le32(bmp, 0), 40u);  // BITMAPINFOHEADER
  EXPECT_EQ(le32(bmp, 4), 32u);  // width
  EXPECT_EQ(le32(bmp, 8), 64u);  // colour rows and mask rows
  EXPECT_EQ(le16(bmp, 14), 32);  // bits per pixel

  // BGRA rows from the bottom, back to RGBA rows from the top.
  Bytes rgba(4096);
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      // Example: y=0, x=0 reads the last stored row, 40 + 31*32*4 = 4008. Bytes 0 and 2 are
      // swapped to turn BGRA into RGBA.
      const std::size_t in = 40 + ((31 - y) * 32 + x) * 4;
      const std::size_t out = (y * 32 + x) * 4;
      rgba[out] = bmp[in + 2];
      rgba[out + 1] = bmp[in + 1];
      rgba[out + 2] = bmp[in];
      rgba[out + 3] = bmp[in + 3];
    }
  }
  const std::span<const std::uint8_t> window_icon = default_window_icon_rgba();
  EXPECT_EQ(rgba, Bytes(window_icon.begin(), window_icon.end()));
}

TEST_F(CompiledResources, ManifestOnlyDependsOnCommonControls6) {
  const Resource* manifest = find(kManifest, std::uint16_t{1});
  ASSERT_NE(manifest, nullptr);
  const std::string text(manifest->data.begin(), manifest->data.end());

  std::multiset<std::string> elements;
  // Each '<' opens a tag and closing tags are skipped. The name runs to the first space, slash or
  // '>', so "<?xml version" gives "?xml". The multiset keeps counts, so each element must appear
  // exactly once.
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    if (text[at + 1] == '/') continue;
    const std::size_t end = text.find_first_of(" \t\r\n/>", at + 1);
    elements.insert(text.substr(at + 1, end - at - 1));
  }
  EXPECT_EQ(elements, (std::multiset<std::string>{"?xml", "assembly", "dependency",
                                                  "dependentAssembly", "assemblyIdentity"}));
  // Attributes are checked only as substrings anywhere in the text, not against a particular
  // element.
  for (const char* attribute :
       {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
    EXPECT_THAT(text, testing::HasSubstr(attribute));
  }
}

}  // namespace
}  // namespace nuvo
