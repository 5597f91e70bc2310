// The layer rule of the source tree: platform <- app-config <- shell <- utils <- commands <- lib
// <- the program's main. A file may include headers of its own layer and of the layers below it,
// never of one above; and GTK, WebKit, GLib, libsoup, libsecret and the POSIX process headers
// belong to the shell and the platform layer only, directly or through a header of ours.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nuvo::layers {

enum class Layer { platform, app_config, shell, utils, commands, lib, main };

[[nodiscard]] std::string_view layer_name(Layer layer);

// The layer of a file by its path from the project root ("src/shell/app.cpp"); none for files
// outside the layers (tests, tools, benchmarks, the page).
[[nodiscard]] std::optional<Layer> layer_of_path(std::string_view relative_path);

// Whether a system header (the text between < and >) may only be used by the shell and the
// platform layer.
[[nodiscard]] bool is_shell_or_platform_header(std::string_view header);

struct Include {
  int line = 0;
  bool system = false;  // <...> rather than "..."
  std::string name;
};

// The #include lines of a source text.
[[nodiscard]] std::vector<Include> includes_of(std::string_view text);

struct Violation {
  std::string file;  // from the project root
  int line = 0;
  std::string include;
  std::string reason;
};

// Checks every file of the layers under `root` (the project's source root).
class LayerCheck {
 public:
  explicit LayerCheck(std::filesystem::path root);

  // The violations of one file, named by its path from the root.
  [[nodiscard]] std::vector<Violation> check_file(const std::string& relative_path);
  // The violations of every file of the layers.
  [[nodiscard]] std::vector<Violation> check_tree();

 private:
  struct Resolved {
    std::string path;  // from the root
    Layer layer;
  };
  // Where a quoted include of `from` points, by the include folders of the layers.
  [[nodiscard]] std::optional<Resolved> resolve(const std::string& from, const std::string& name);
  // The first shell-or-platform system header that `relative_path` brings in, directly or through
  // the project's headers it includes; empty when none.
  std::string shell_or_platform_header_in(const std::string& relative_path);

  std::filesystem::path root_;
  std::map<std::string, std::string> brought_in_;  // memo of shell_or_platform_header_in
};

}  // namespace nuvo::layers
