/*
 * Path arithmetic on texts with std::filesystem; only "resolve" consults the process, through
 * absolute() and the working directory. Every command that takes one "path" goes through on_path,
 * which answers the missing-path error before the body runs. Answers are generic path strings; a
 * failure is answered only for a missing argument or an extension that is absent.
 */
#include "shell/facilities/path_facility.hpp"

#include <filesystem>

#include "shell/facilities/command_table.hpp"

namespace nuvo::shell {
namespace {

namespace fs = std::filesystem;

// "join" puts the "paths" together; "resolve" also makes the result absolute.
void join(PathFacility&, const CommandContext& c) {
  const nlohmann::json* paths = c.member("paths");
  if (!paths || !paths->is_array()) return c.missing("paths");
  fs::path joined;
  for (const auto& p : *paths) {
    if (!p.is_string()) return c.missing("paths");
    // /= replaces what was joined when a part is absolute: ["a", "/b", "c"] gives "/b/c".
    joined /= p.get<std::string>();
  }
  if (c.command == "resolve") joined = fs::absolute(joined);
  // lexically_normal folds "." and ".." without touching the disk: "a/./b/../c" gives "a/c".
  c.answer(joined.lexically_normal().string());
}

// A command on the one "path" argument.
template <void (*Body)(const CommandContext&, const std::string&)>
void on_path(PathFacility&, const CommandContext& c) {
  auto path = c.string_arg("path");
  if (!path) return c.missing("path");
  Body(c, *path);
}

void normalize(const CommandContext& c, const std::string& path) {
  c.answer(fs::path(path).lexically_normal().string());
}

void is_absolute(const CommandContext& c, const std::string& path) {
  c.answer(fs::path(path).is_absolute());
}

void dirname(const CommandContext& c, const std::string& path) {
  // A bare name has an empty parent, so "file.txt" answers "".
  c.answer(fs::path(path).parent_path().string());
}

void extname(const CommandContext& c, const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (ext.empty()) return c.fail("the path `" + path + "` has no extension");
  // extension() keeps the dot and only the last one counts: "x.tar.gz" gives ".gz", answered as
  // "gz".
  c.answer(ext.substr(1));
}

void basename(const CommandContext& c, const std::string& path) {
  std::string base = fs::path(path).filename().string();
  // "report.txt" with ext ".txt" gives "report"; an ext that is not a suffix leaves the name as it
  // is.
  if (auto ext = c.string_arg("ext"); ext && base.ends_with(*ext))
    base.resize(base.size() - ext->size());
  c.answer(base);
}

// "resolve_directory" is granted but not offered.
constexpr FacilityCommand<PathFacility> kCommands[] = {
    {"join", join},
    {"resolve", join},
    {"normalize", on_path<normalize>},
    {"is_absolute", on_path<is_absolute>},
    {"dirname", on_path<dirname>},
    {"extname", on_path<extname>},
    {"basename", on_path<basename>},
};

}  // namespace

bool PathFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
