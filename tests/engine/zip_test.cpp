// The ZIP reader over archives built byte by byte: the four methods, names that try to leave the
// target folder, file modes, random access, and damaged archives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "archives/zip_builder.hpp"
#include "e2e/test_home.hpp"
#include "platform/zip.hpp"

namespace nuvo::platform {
namespace {

namespace fs = std::filesystem;
using test_archives::build_zip;
using test_archives::Method;
using test_archives::zip_entry;
using test_archives::ZipEntryDef;
using test_archives::ZipLayout;
using Step = ZipExtractError::Step;

// The order matters: the any-order test picks methods with i % 4, so its five entries f0 to f4 get
// stored, deflate, bzip2, zstd and then stored again.
constexpr Method kMethods[] = {Method::stored, Method::deflate, Method::bzip2, Method::zstd};

// Turns a method into the label used in failure messages and in target names such as
// "engine-zstd", so each method writes its own file and a failure names the method behind it.
const char* method_name(Method method) {
  switch (method) {
    case Method::stored:
      return "stored";
    case Method::deflate:
      return "deflate";
    case Method::bzip2:
      return "bzip2";
    case Method::zstd:
      return "zstd";
  }
  return "?";
}

// Text that compresses well followed by bytes that do not, so every method has real work.
std::string sample_content(std::size_t size) {
  std::string content;
  while (content.size() < size / 2) content += "Nuvo engine sample line, repeated.\n";
  // The fixed seed makes two calls with the same size give the same bytes, so the any-order test
  // can compare a file with entries[i].content. For size 0 and size 1, size / 2 is 0 and the text
  // loop never runs, so size 1 yields a single random byte.
  std::mt19937 random(42);
  while (content.size() < size) content.push_back(static_cast<char>(random()));
  return content;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The file is read in binary mode, so NUL bytes and the random half of the sample come back
  // unchanged for the comparison.
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

class ZipTest : public ::testing::Test {
 protected:
  // Each test gets its own home. If creating it fails, the fatal assertion ends SetUp and the test
  // body does not run, so home_ is always set when a test uses out().
  void SetUp() override {
    auto home = e2e::TestHome::create("zip");
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
  }
  // Targets are placed under this test's own root, so names like "first" or "a" can repeat across
  // tests without clashing.
  fs::path out(const std::string& name) const { return home_->root() / name; }

  std::optional<e2e::TestHome> home_;
};

TEST_F(ZipTest, EveryMethodDecompressesIntoTheFile) {
  // The three sizes cover an empty entry, a one-byte entry, and a large one whose compressed
  // stream spans many buffers.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300'000}}) {
    const std::string content = sample_content(size);
    for (const Method method : kMethods) {
      const auto bytes = build_zip({zip_entry("bin/Engine.exe", content, method)});
      auto archive = ZipArchive::open(bytes);
      ASSERT_TRUE(archive) << method_name(method) << ": " << archive.error();
      ASSERT_EQ(archive->size(), 1u);
      auto entry = archive->entry(0);
      ASSERT_TRUE(entry) << entry.error();
      EXPECT_EQ(entry->name, "bin/Engine.exe");
      EXPECT_EQ(entry->size, content.size());
      EXPECT_FALSE(entry->is_folder());
      const fs::path target = out(std::string("engine-") + method_name(method));
      auto written = archive->extract_to_file(0, target, fs::perms(0755));
      ASSERT_TRUE(written) << method_name(method) << " " << size << ": " << written.error().message;
      EXPECT_EQ(read_text(target), content) << method_name(method) << " " << size;
      EXPECT_EQ(mode_of(target), fs::perms(0755));
    }
  }
}

TEST_F(ZipTest, ExecutableBitsOfUnixEntriesAreKept) {
  struct Case {
    std::optional<std::uint32_t> unix_mode;
    fs::perms mode;
    fs::perms expected;
  };
  // The table traces one rule. The result is the caller's mode with the entry's execute bits
  // added. So 0700 on 0644 adds only the owner's x and gives 0744. 0600 adds nothing. An entry can
  // never remove execute bits the caller asked for, which the last row shows (0644 on 0755 stays
  // 0755).
  const Case cases[] = {
      {0100755, fs::perms(0644), fs::perms(0755)},
      {0100700, fs::perms(0644), fs::perms(0744)},
      {0100644, fs::perms(0644), fs::perms(0644)},
      {0100600, fs::perms(0644), fs::perms(0644)},  // other bits come from the caller only
      {0104755, fs::perms(0644), fs::perms(0755)},  // never set-id
      {std::nullopt, fs::perms(0644), fs::perms(0644)},
      {std::nullopt, fs::perms(0755), fs::perms(0755)},
      {0100644, fs::perms(0755), fs::perms(0755)},
  };
  // n is incremented before the message is built, so a failure reports the case's 1-based
  // position.
  int n = 0;
  for (const Case& c : cases) {
    const auto bytes = build_zip({zip_entry("tool", "#!/bin/sh\n", Method::deflate, c.unix_mode)});
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive) << archive.error();
    const fs::path target = out("tool-" + std::to_string(n++));
    ASSERT_TRUE(archive->extract_to_file(0, target, c.mode));
    EXPECT_EQ(mode_of(target), c.expected) << n;
  }
}

TEST_F(ZipTest, AnExistingFileIsTruncatedAndGetsTheMode) {
  const fs::path target = out("Engine.exe");
  // The old file is longer than the entry and has a narrower mode. Extraction must cut it to the
  // three new bytes and replace 0600 with 0755 instead of keeping either.
  std::ofstream(target) << std::string(10'000, 'x');
  fs::permissions(target, fs::perms(0600));
  const auto bytes = build_zip({zip_entry("Engine.exe", "new")});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(archive->extract_to_file(0, target, fs::perms(0755)));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(mode_of(target), fs::perms(0755));
}

TEST_F(ZipTest, ASymbolicLinkEntryWritesItsLinkText) {
  // 0120777 marks a symbolic link. The reader writes the link text as the content of a regular
  // file, so no link is created that could point outside the folder.
  const auto bytes = build_zip({zip_entry("link", "../../etc/passwd", Method::stored, 0120777)});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  const fs::path target = out("link");
  ASSERT_TRUE(archive->extract_to_file(0, target, fs::perms(0644)));
  // symlink_status looks at the target itself instead of following it, so a real link would fail
  // this check.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(read_text(target), "../../etc/passwd");
  // The link's 0777 bits add no execute bits here; the caller's 0644 is what the file gets.
  EXPECT_EQ(mode_of(target), fs::perms(0644));
}

TEST_F(ZipTest, SanitizedPathsStayInsideTheFolder) {
  // As the cases show, the sanitizer drops ".." and "." parts instead of resolving them, so
  // "a/../../b" becomes "a/b". It strips drive letters, UNC and device prefixes only at the start,
  // which is why "a/C:/b" is kept. It treats "\\" as a separator, and a NUL ends the name.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"dir/", "dir"},
      {"../../etc/passwd", "etc/passwd"},
      {"a/../../b", "a/b"},
      {"a/./b//c", "a/b/c"},
      {"/abs/x", "abs/x"},
      {"///x", ""},  // an empty server name still makes "//" + "/x" a UNC prefix
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"..\\..\\evil.dll", "evil.dll"},
      {"\\root.txt", "root.txt"},
      {"C:\\Windows\\x.dll", "Windows/x.dll"},
      {"c:/x", "x"},
      {"C:x", "x"},
      {"\\\\server\\share\\f.txt", "f.txt"},
      {"//server/share/dir/f.txt", "dir/f.txt"},
      {"\\\\?\\C:\\f.txt", "f.txt"},
      {"\\\\?\\UNC\\server\\share\\f.txt", "f.txt"},
      {"\\\\.\\COM1\\f.txt", "f.txt"},
      {std::string("ok.txt\0/../../evil", 18), "ok.txt"},
      {std::string("\0abc", 4), ""},
      {"a/C:/b", "a/C:/b"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"h\xC3\xA9llo/\xC3\xBCn\xC3\xAF.txt", "h\xC3\xA9llo/\xC3\xBCn\xC3\xAF.txt"},
      {"...", "..."},
      {"a..b/..c", "a..b/..c"},
  };
  for (const auto& [name, expected] : cases) {
    const fs::path path = sanitized_entry_path(name);
    EXPECT_EQ(path.string(), expected) << "name: " << name;
    // Whatever the name, the result must never be absolute, even when it is empty.
    EXPECT_TRUE(path.is_relative()) << name;
  }
}

TEST_F(ZipTest, NamesComeBackAsStored) {
  const std::vector<ZipEntryDef> entries = {
      zip_entry("../evil.txt", "1"),
      zip_entry("/abs.txt", "2"),
      zip_entry("dir\\win.txt", "3"),
      zip_entry("unix\\name.txt", "3u", Method::deflate, 0100644),
      zip_entry("\xC3\xBC\\x", "3w"),
      zip_entry(std::string("cut\0hidden/../x", 15), "4"),
      zip_entry("h\xC3\xA9llo/\xC3\xBCn\xC3\xAF.txt", "5"),                     // flagged UTF-8
      zip_entry("raw\x82name.txt", "6", Method::deflate, std::nullopt, false),  // as stored
      // A name that is no UTF-8 keeps its bytes, but "\\" still becomes "/".
      zip_entry("raw\x82\\dos.txt", "7", Method::deflate, std::nullopt, false),
      zip_entry("raw\xD0\\unix.txt", "8", Method::deflate, 0100644, false),
      zip_entry("folder/", "", Method::stored),
  };
  // Each pair holds the name as entry() reports it, then its sanitized path. Names keep "..", a
  // leading "/" and a trailing "/", and only the sanitized path loses them.
  const std::pair<std::string, std::string> expected[] = {
      {"../evil.txt", "evil.txt"},
      {"/abs.txt", "abs.txt"},
      {"dir/win.txt", "dir/win.txt"},  // the reader turns "\\" into "/"
      {"unix/name.txt", "unix/name.txt"},
      {"\xC3\xBC/x", "\xC3\xBC/x"},
      {"cut", "cut"},
      {"h\xC3\xA9llo/\xC3\xBCn\xC3\xAF.txt", "h\xC3\xA9llo/\xC3\xBCn\xC3\xAF.txt"},
      {"raw\x82name.txt", "raw\x82name.txt"},
      {"raw\x82/dos.txt", "raw\x82/dos.txt"},
      {"raw\xD0/unix.txt", "raw\xD0/unix.txt"},
      {"folder/", "folder"},
  };
  const auto bytes = build_zip(entries);
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto entry = archive->entry(i);
    ASSERT_TRUE(entry) << i << ": " << entry.error();
    EXPECT_EQ(entry->index, i);
    EXPECT_EQ(entry->name, expected[i].first) << i;
    EXPECT_EQ(entry->sanitized_path().string(), expected[i].second) << i;
    // Only "folder/", the last entry, counts as a folder.
    EXPECT_EQ(entry->is_folder(), i == entries.size() - 1) << i;
  }
}

TEST_F(ZipTest, EntriesCanBeExtractedInAnyOrder) {
  std::vector<ZipEntryDef> entries;
  for (int i = 0; i < 5; ++i)
    entries.push_back(
        zip_entry("f" + std::to_string(i), sample_content(1000 + i), kMethods[i % 4]));
  const auto bytes = build_zip(entries);
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  // The indices jump backwards and repeat (0 and 4 twice), so each extraction must find its entry
  // without relying on where the previous one left off. The second extraction of 0 overwrites the
  // first.
  for (const std::size_t i : {3, 4, 0, 0, 2, 1, 4}) {
    const fs::path target = out("any-" + std::to_string(i));
    auto written = archive->extract_to_file(i, target, fs::perms(0644));
    ASSERT_TRUE(written) << i << ": " << written.error().message;
    EXPECT_EQ(read_text(target), entries[i].content) << i;
  }
  // Index 5 is one past the last entry. entry() reports it with its index, and extract_to_file
  // fails at the read step without creating the target.
  auto beyond = archive->entry(5);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "no ZIP entry at index 5");
  auto write_beyond = archive->extract_to_file(5, out("beyond"), fs::perms(0644));
  ASSERT_FALSE(write_beyond);
  EXPECT_EQ(write_beyond.error().step, Step::read);
  EXPECT_FALSE(fs::exists(out("beyond")));
}

TEST_F(ZipTest, AnEmptyArchiveHasNoEntries) {
  auto archive = ZipArchive::open(build_zip({}));
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->size(), 0u);
}

TEST_F(ZipTest, WhatIsNoArchiveDoesNotOpen) {
  const auto good = build_zip({zip_entry("a", "abc"), zip_entry("b", "def")});
  // In order: no bytes, bytes that are not an archive, the first half of a real one, and a real
  // one missing its last 10 bytes.
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {'h', 'e', 'l', 'l', 'o'},
      std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
      std::vector<std::uint8_t>(good.begin(), good.end() - 10),  // the end record cut short
  };
  for (const auto& bytes : cases) {
    auto archive = ZipArchive::open(bytes);
    ASSERT_FALSE(archive) << bytes.size() << " bytes";
    EXPECT_FALSE(archive.error().empty());
  }
}

TEST_F(ZipTest, ADamagedHeaderFailsThatEntryOnly) {
  ZipLayout layout;
  auto bytes = build_zip(
      {zip_entry("first", "one"), zip_entry("second", "two"), zip_entry("third", "three")},
      &layout);
  // Only one byte changes, the first of entry 1's local header signature. The central directory
  // stays intact, so open still succeeds.
  bytes[layout.local_header_offsets[1]] = 'X';  // the local header's signature
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error();
  // The entries after the damaged one cannot be reached.
  ASSERT_EQ(archive->size(), 2u);
  // The entry before the damage still reads and extracts normally. The damaged one fails with the
  // same message from both entry() and extract_to_file, and no file is left behind.
  ASSERT_TRUE(archive->entry(0));
  auto damaged = archive->entry(1);
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(damaged.error().empty());
  ASSERT_TRUE(archive->extract_to_file(0, out("first"), fs::perms(0644)));
  EXPECT_EQ(read_text(out("first")), "one");
  auto written = archive->extract_to_file(1, out("second"), fs::perms(0644));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, Step::read);
  EXPECT_EQ(written.error().message, damaged.error());
  EXPECT_FALSE(fs::exists(out("second")));
}

TEST_F(ZipTest, DamagedDataFailsTheCopy) {
  for (const Method method : kMethods) {
    ZipLayout layout;
    const std::string content = sample_content(50'000);
    auto bytes =
        build_zip({zip_entry("Engine.exe", content, method), zip_entry("after", "fine")}, &layout);
    // Spoil bytes in the middle of the entry's data; the stored one is caught by its checksum.
    const std::size_t middle = (layout.data_offsets[0] + layout.central_directory_offset) / 2 - 50;
    for (std::size_t i = middle; i < middle + 100; ++i) bytes[i] ^= 0x5A;
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive) << method_name(method) << ": " << archive.error();
    auto written = archive->extract_to_file(0, out("spoilt"), fs::perms(0644));
    ASSERT_FALSE(written) << method_name(method);
    // Unlike a bad header, damaged data passes the read step and fails while copying.
    EXPECT_EQ(written.error().step, Step::copy) << method_name(method);
    EXPECT_FALSE(written.error().message.empty());
    // The reader recovers for the next entry.
    ASSERT_TRUE(archive->extract_to_file(1, out("after"), fs::perms(0644))) << method_name(method);
    EXPECT_EQ(read_text(out("after")), "fine");
  }
}

TEST_F(ZipTest, ATargetThatCannotBeCreatedIsTheCreateStep) {
  const auto bytes = build_zip({zip_entry("a", "abc")});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  // Both failures happen while the target is created, one because a parent folder is missing and
  // one because the target is a directory. Each message carries the operating system's text and
  // its error number.
  auto missing = archive->extract_to_file(0, out("no/such/folder/a"), fs::perms(0644));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, Step::create);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  auto folder = archive->extract_to_file(0, home_->root(), fs::perms(0644));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().step, Step::create);
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
}

// An archive made to fill the disk: an entry whose content runs past what its header declares
// stops there, whatever the method; what all extractions write together stays within the bound,
// an entry declared past what is left is refused before its file is touched; and an archive of
// more entries than allowed does not open.
TEST_F(ZipTest, WhatAnArchiveMayWriteIsBounded) {
  // One MiB of zeros shrinks to very little under each of the three compressing methods. The
  // header declares only 4096 bytes, so decompression must stop at the declared size.
  const std::string zeros(1 << 20, '\0');
  for (const Method method : {Method::deflate, Method::bzip2, Method::zstd}) {
    const auto bytes = build_zip({test_archives::zip_entry_declaring("Engine.exe", zeros, method, 4096)});
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive) << method_name(method) << ": " << archive.error();
    // This uses extract_replacing rather than extract_to_file. The check below requires that the
    // failed copy leaves no "bomb" file behind.
    auto written = archive->extract_replacing(0, out("bomb"), fs::perms(0644));
    ASSERT_FALSE(written) << method_name(method);
    EXPECT_EQ(written.error().step, Step::copy);
    EXPECT_EQ(written.error().message,
              "ZIP entry Engine.exe holds more than the 4096 bytes its header declares");
    EXPECT_FALSE(fs::exists(out("bomb"))) << method_name(method);
  }

  const auto three = build_zip({zip_entry("a", std::string(600, 'a')), zip_entry("b", std::string(300, 'b')),
                                zip_entry("c", std::string(200, 'c'))});
  // The bound covers all extractions from this archive together. Entries a and b write 600 + 300 =
  // 900 bytes, and c's 200 would reach 1100, past 1000. So c is refused at the read step, before
  // its file exists.
  auto bounded = ZipArchive::open(three, {.max_bytes = 1000});
  ASSERT_TRUE(bounded) << bounded.error();
  ASSERT_TRUE(bounded->extract_to_file(0, out("a"), fs::perms(0644)));
  ASSERT_TRUE(bounded->extract_to_file(1, out("b"), fs::perms(0644)));
  auto over = bounded->extract_to_file(2, out("c"), fs::perms(0644));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().step, Step::read);
  EXPECT_EQ(over.error().message, "ZIP entry c goes past 1000 bytes, the most one install may write");
  EXPECT_FALSE(fs::exists(out("c")));

  const struct {
    std::size_t max_entries;
    bool opens;
  } counts[] = {{2, false}, {3, true}};
  for (const auto& c : counts) {
    auto opened = ZipArchive::open(three, {.max_entries = c.max_entries});
    EXPECT_EQ(opened.has_value(), c.opens) << c.max_entries;
    // The message is checked only when opening failed as expected. If open succeeds by mistake,
    // the EXPECT above has already reported it, and error() is not read from a successful result.
    if (!c.opens && !opened) {
      EXPECT_EQ(opened.error(), "ZIP archive has more than 2 entries, the most one install may take");
    }
  }
}

}  // namespace
}  // namespace nuvo::platform
