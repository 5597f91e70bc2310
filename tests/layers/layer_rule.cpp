/*
 * Checks the project's include rules by layer. Each path maps to a layer by its folder prefix,
 * each #include is read from the raw text, and the included name is resolved against the tree to
 * the layer it lands in. A file may include only headers whose layer does not sort above its own
 * in the Layer enum. Outside shell and platform it may also not include GTK, WebKit, GLib,
 * libsecret or POSIX process headers, directly or through project headers. check_tree feeds every
 * source file to check_file, and the transitive search is memoised per LayerCheck in brought_in_.
 */
#include "layer_rule.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace nuvo::layers {
namespace fs = std::filesystem;
namespace {

struct Folder {
  std::string_view prefix;  // of the path from the project root
  Layer layer;
};

// Where each layer's files live.
constexpr std::array<Folder, 6> kFolders = {{{"src/platform/", Layer::platform},
                                             {"app-config/", Layer::app_config},
                                             {"src/shell/", Layer::shell},
                                             {"src/utils/", Layer::utils},
                                             {"src/commands/", Layer::commands},
                                             {"src/lib/", Layer::lib}}};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The error_code overload turns a missing path or a failed stat into "not a file" instead of an
// exception.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::string_view layer_name(Layer layer) {
  switch (layer) {
    case Layer::platform:
      return "platform";
    case Layer::app_config:
      return "app-config";
    case Layer::shell:
      return "shell";
    case Layer::utils:
      return "utils";
    case Layer::commands:
      return "commands";
    case Layer::lib:
      return "lib";
    case Layer::main:
      return "main";
  }
  return "?";
}

// src/main.cpp is tested first because no folder prefix covers it. Any other path outside kFolders
// gives nullopt, which check_file treats as unchecked and resolve as unresolved.
std::optional<Layer> layer_of_path(std::string_view relative_path) {
  if (relative_path == "src/main.cpp") return Layer::main;
  for (const Folder& folder : kFolders)
    if (relative_path.starts_with(folder.prefix)) return folder.layer;
  return std::nullopt;
}

// Toolkit names match by prefix, so "glib" covers "glib.h", "glib-object.h" and "glib/…". Process
// headers must match exactly.
bool is_shell_or_platform_header(std::string_view header) {
  static constexpr std::string_view kPrefixes[] = {
      "gtk/", "gdk/", "gdk-pixbuf/", "webkit2/", "webkit/",  "jsc/",
      "glib", "gio/", "gobject/",    "gmodule",  "libsoup/", "libsecret/"};
  // The POSIX process interface: fork, exec, spawn, wait, signals.
  static constexpr std::string_view kProcess[] = {
      "unistd.h", "spawn.h", "sys/wait.h", "signal.h", "csignal", "sys/prctl.h", "sys/resource.h"};
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view p) { return header.starts_with(p); }) ||
         std::find(std::begin(kProcess), std::end(kProcess), header) != std::end(kProcess);
}

// Line numbers are 1-based. Comments and #if branches are not understood, so an include inside
// them still counts. "#include_next" or "#includex" fail the bracket test and are skipped.
std::vector<Include> includes_of(std::string_view text) {
  std::vector<Include> found;
  int line_number = 0;
  std::size_t start = 0;
  // Using <= reads a final line that has no '\n'. After a trailing '\n' it reads one extra empty
  // line, which yields nothing.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    ++line_number;
    start = end + 1;
    auto skip_blanks = [&] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with('#')) continue;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with("include")) continue;
    line.remove_prefix(7);
    skip_blanks();
    if (line.empty() || (line.front() != '<' && line.front() != '"')) continue;
    const char close = line.front() == '<' ? '>' : '"';
    const std::size_t stop = line.find(close, 1);
    if (stop == std::string_view::npos) continue;
    // The middle field is true for <…> includes; the name is what stands between the delimiters.
    found.push_back({line_number, close == '>', std::string(line.substr(1, stop - 1))});
  }
  return found;
}

LayerCheck::LayerCheck(fs::path root) : root_(std::move(root)) {}

// Example: from "src/shell/app.cpp", name "window.hpp" is tried as "src/shell/window.hpp". Name
// "platform/zip.hpp" fails beside the file and then resolves as "src/platform/zip.hpp".
// lexically_normal folds "../" so a relative name still meets a folder prefix.
std::optional<LayerCheck::Resolved> LayerCheck::resolve(const std::string& from,
                                                        const std::string& name) {
  auto in_layer = [&](const std::string& path) -> std::optional<Resolved> {
    if (!is_file(root_ / path)) return std::nullopt;
    auto layer = layer_of_path(path);
    if (!layer) return std::nullopt;
    return Resolved{path, *layer};
  };
  // Beside the including file, then "src/" + name ("shell/app.hpp"), then app-config's own folder
  // (its headers are included by their bare names; build_settings.hpp is generated from a .in).
  const std::string beside = (fs::path(from).parent_path() / name).lexically_normal().string();
  if (auto r = in_layer(beside)) return r;
  if (auto r = in_layer("src/" + name)) return r;
  if (auto r = in_layer("app-config/" + name)) return r;
  // An empty path marks a generated header. Callers give it the app_config layer but never read
  // it.
  if (is_file(root_ / "app-config" / (name + ".in"))) return Resolved{"", Layer::app_config};
  return std::nullopt;
}

std::string LayerCheck::shell_or_platform_header_in(const std::string& relative_path) {
  if (auto known = brought_in_.find(relative_path); known != brought_in_.end())
    return known->second;
  // Because of this placeholder, a file reached again within its own cycle reports nothing on that
  // inner pass.
  brought_in_[relative_path] = "";  // an include cycle ends here
  std::string found;
  // The result names the chain, e.g. "gtk/gtk.h (through shell/window.hpp)", nesting one "(through
  // …)" per level. The search stops at the first hit in include order.
  for (const Include& include : includes_of(read_file(root_ / relative_path))) {
    if (include.system) {
      if (is_shell_or_platform_header(include.name)) found = include.name;
    } else if (auto target = resolve(relative_path, include.name);
               target && !target->path.empty()) {
      if (std::string deeper = shell_or_platform_header_in(target->path); !deeper.empty())
        found = deeper + " (through " + include.name + ")";
    }
    if (!found.empty()) break;
  }
  brought_in_[relative_path] = found;
  return found;
}

// Reports every include of the file. Local names are resolved by resolve(), and an unresolved
// local include is a violation.
std::vector<Violation> LayerCheck::check_file(const std::string& relative_path) {
  std::vector<Violation> violations;
  auto layer = layer_of_path(relative_path);
  if (!layer) return violations;
  const bool may_use_toolkit = *layer == Layer::shell || *layer == Layer::platform;
  for (const Include& include : includes_of(read_file(root_ / relative_path))) {
    auto report = [&](std::string reason) {
      violations.push_back({relative_path, include.line, include.name, std::move(reason)});
    };
    if (include.system) {
      if (!may_use_toolkit && is_shell_or_platform_header(include.name))
        report(
            "a GTK, WebKit, GLib, libsecret or process header outside src/shell and "
            "src/platform");
      continue;
    }
    auto target = resolve(relative_path, include.name);
    if (!target) {
      report("not a header of any layer");
      continue;
    }
    // Direction comes only from the Layer enum's order. Reordering the enum changes which includes
    // count as upward.
    if (target->layer > *layer) {
      report("points up: " + std::string(layer_name(*layer)) + " includes " +
             std::string(layer_name(target->layer)));
      continue;
    }
    // The transitive check runs only on includes that passed the layer rule, and it skips
    // generated headers, which have no path.
    if (!may_use_toolkit && !target->path.empty()) {
      if (std::string brought = shell_or_platform_header_in(target->path); !brought.empty())
        report("brings in " + brought + ", which belongs to src/shell and src/platform");
    }
  }
  return violations;
}

std::vector<Violation> LayerCheck::check_tree() {
  std::vector<std::string> files;
  for (std::string_view top : {"src", "app-config"}) {
    std::error_code ec;
    // An error ends the walk of that folder. A missing src or app-config simply contributes no
    // files.
    for (auto it = fs::recursive_directory_iterator(root_ / top, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string ext = it->path().extension().string();
      if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".in") continue;
      files.push_back(fs::relative(it->path(), root_).string());
    }
  }
  // Sorting makes the report order independent of directory iteration order.
  std::sort(files.begin(), files.end());
  std::vector<Violation> violations;
  for (const std::string& file : files) {
    auto found = check_file(file);
    violations.insert(violations.end(), found.begin(), found.end());
  }
  return violations;
}

}  // namespace nuvo::layers
