#include "platform/url_scheme.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"

namespace nuvo::platform {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> write_atomically(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(os_error_text(errno));
    out << text;
    out.flush();
    if (!out) return std::unexpected(os_error_text(errno));
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp);
    return std::unexpected(os_error_text(ec.value()));
  }
  return {};
}

// Sets `key=value` in `section` of an ini-style text, keeping every other line as it was.
std::string set_ini_value(const std::string& text, const std::string& section,
                          const std::string& key, const std::string& value) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  const std::string header = "[" + section + "]";
  const std::string entry = key + "=" + value;
  auto is_header = [](const std::string& l) { return l.starts_with('['); };
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != header) ++i;
  if (i == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(entry);
  } else {
    std::size_t end = i + 1;
    while (end < lines.size() && !is_header(lines[end])) ++end;
    bool replaced = false;
    for (std::size_t j = i + 1; j < end; ++j) {
      if (lines[j].starts_with(key + "=")) {
        if (!replaced)
          lines[j] = entry;
        else
          lines[j] = "\x01";  // a duplicate of our key: dropped below
        replaced = true;
      }
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), entry);
    std::erase(lines, std::string("\x01"));
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The string-value escapes of desktop entries, for a value that is not a command line.
std::string desktop_string(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '\n')
      value += "\\n";
    else if (c == '\t')
      value += "\\t";
    else if (c == '\r')
      value += "\\r";
    else
      value += c;
  }
  return value;
}

std::string value_of(const std::string& entry, std::string_view key) {
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  return {};
}

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The entry of an installed copy, from the one its install put beside it: visible in the menu,
// and starting the installed program (TryExec names it, which also marks the entry as an
// installed one for the runs of other copies).
std::string installed_entry(const std::string& packaged, const std::string& program) {
  std::vector<std::string> lines;
  std::istringstream in(packaged);
  bool in_main_group = false;
  bool try_exec = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('[')) in_main_group = line == "[Desktop Entry]";
    if (in_main_group) {
      if (line.starts_with("NoDisplay=")) continue;
      if (line.starts_with("Exec=")) line = "Exec=" + desktop_exec_line(program);
      if (line.starts_with("TryExec=")) {
        line = "TryExec=" + desktop_string(program);
        try_exec = true;
      }
    }
    lines.push_back(line);
  }
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
    if (!try_exec && line == "[Desktop Entry]") text += "TryExec=" + desktop_string(program) + "\n";
  }
  return text;
}

// The entry that a run from a build folder (or any copy not installed) writes, as it always has:
// hidden from the menu, there only to hand links of the scheme to this copy.
std::string link_handler_entry(const UrlSchemeRegistration& r) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         r.name +
         "\n"
         "Icon=" +
         r.identifier +
         "\n"
         "NoDisplay=true\n"
         "Exec=" +
         desktop_exec_line(r.executable) +
         "\n"
         "MimeType=x-scheme-handler/" +
         r.scheme + ";\n";
}

}  // namespace

std::string desktop_exec_line(const std::string& executable) {
  // Quoting rules of desktop entries: inside double quotes, `"`, backquote, `$` and `\` take a
  // backslash; then the string-value escapes (a backslash doubled, line breaks and tabs as
  // escapes), and `%` is written `%%`.
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : desktop_string(quoted)) {
    value += c;
    if (c == '%') value += '%';
  }
  return value + " %u";
}

std::expected<std::string, std::string> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return exe.string();
}

std::optional<InstalledCopy> installed_copy(const fs::path& executable,
                                            const std::string& identifier) {
  const fs::path bin = executable.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const fs::path prefix = bin.parent_path();
  InstalledCopy copy{prefix / "share" / "applications" / (identifier + ".desktop"), executable};
  std::error_code ec;
  if (!fs::is_regular_file(copy.entry, ec)) return std::nullopt;
  // A per-user install keeps each version in a folder of its own beside a "current" link to the
  // one in use: the menu starts whatever "current" is, so an update needs no new entry.
  const fs::path current = prefix.parent_path() / "current";
  if (fs::is_symlink(current, ec) &&
      fs::equivalent(fs::canonical(current, ec), fs::canonical(prefix, ec), ec) && !ec)
    copy.program = current / "bin" / executable.filename();
  return copy;
}

std::expected<void, std::string> register_url_scheme(const UrlSchemeRegistration& r) {
  auto data = roaming_data_home();
  if (!data) return std::unexpected(data.error());
  auto config = user_config_home();
  if (!config) return std::unexpected(config.error());

  const std::string desktop_name = r.identifier + ".desktop";
  const fs::path entry_path = *data / "applications" / desktop_name;
  std::optional<std::string> entry;
  if (auto copy = installed_copy(r.executable, r.identifier)) {
    auto packaged = read_text(copy->entry);
    if (!packaged) return std::unexpected(os_error_text(errno ? errno : EACCES));
    entry = installed_entry(*packaged, copy->program.string());
  } else {
    // An installed copy's entry stays while its program is there: another copy run by hand (a
    // build being worked on) must not hide the menu's launcher or take its links.
    const auto current = read_text(entry_path);
    const std::string try_exec = current ? value_of(*current, "TryExec") : std::string();
    if (try_exec.empty() || !try_exec.starts_with('/') || !is_executable_file(try_exec))
      entry = link_handler_entry(r);
  }
  if (entry)
    if (auto ok = write_atomically(entry_path, *entry); !ok) return ok;

  fs::path mimeapps = *config / "mimeapps.list";
  std::error_code ec;
  // A linked file (a dotfile manager's, say) is updated where it lives, and stays a link.
  if (fs::is_symlink(mimeapps, ec)) {
    fs::path target = fs::read_symlink(mimeapps, ec);
    if (!ec) mimeapps = target.is_absolute() ? target : mimeapps.parent_path() / target;
  }
  std::string current;
  if (fs::exists(mimeapps, ec)) {
    // The user's other associations must survive: a file that cannot be read is left alone.
    std::ifstream in(mimeapps, std::ios::binary);
    if (!in) return std::unexpected(os_error_text(errno ? errno : EACCES));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    current = buffer.str();
  }
  return write_atomically(mimeapps, set_ini_value(current, "Default Applications",
                                                  "x-scheme-handler/" + r.scheme, desktop_name));
}

}  // namespace nuvo::platform
