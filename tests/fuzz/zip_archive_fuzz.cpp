// A whole ZIP archive held in memory, as a download hands it over: the directory, every entry's
// name and path, and each entry written out to a scratch file. Besides not crashing, every
// entry's path keeps the sanitiser's promise (zip_name_check.hpp), and an entry that cannot be
// read or written is an error, never a crash.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "platform/zip.hpp"
#include "zip_name_check.hpp"

namespace {

std::filesystem::path scratch_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / "nuvo-zip-fuzz-XXXXXX";
  std::string folder = base.string();
  NUVO_FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
  scratch_file = std::filesystem::path(folder) / "entry";
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_file.parent_path(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = nuvo::platform::ZipArchive::open(std::span(data, size));
  if (!archive) {
    NUVO_FUZZ_CHECK(!archive.error().empty());
    return 0;
  }
  const std::size_t count = archive->size();
  NUVO_FUZZ_CHECK(!archive->entry(count));
  for (std::size_t index = 0; index < count; ++index) {
    auto entry = archive->entry(index);
    if (!entry) {
      NUVO_FUZZ_CHECK(!entry.error().empty());
      NUVO_FUZZ_CHECK(!archive->extract_to_file(index, scratch_file, std::filesystem::perms(0644)));
      continue;
    }
    NUVO_FUZZ_CHECK(entry->index == index);
    NUVO_FUZZ_CHECK(entry->name.find('\\') == std::string::npos);
    nuvo::fuzz::check_sanitized(entry->name);
    NUVO_FUZZ_CHECK(entry->sanitized_path() == nuvo::platform::sanitized_entry_path(entry->name));
    if (entry->is_folder()) continue;
    auto written = archive->extract_to_file(index, scratch_file, std::filesystem::perms(0644));
    if (!written) NUVO_FUZZ_CHECK(!written.error().message.empty());
  }
  return 0;
}
