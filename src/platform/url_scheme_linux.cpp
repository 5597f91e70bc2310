#include "platform/url_scheme.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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

}  // namespace

std::string desktop_exec_line(const std::string& executable) {
  // Quoting rules of desktop entries: inside double quotes, `"`, backquote, `$` and `\` take a
  // backslash; then the string-value escape doubles every backslash, and `%` is written `%%`.
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  return value + " %u";
}

std::expected<std::string, std::string> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return exe.string();
}

std::expected<void, std::string> register_url_scheme(const UrlSchemeRegistration& r) {
  auto data = roaming_data_home();
  if (!data) return std::unexpected(data.error());
  auto config = user_config_home();
  if (!config) return std::unexpected(config.error());

  const std::string desktop_name = r.identifier + ".desktop";
  std::string entry =
      "[Desktop Entry]\n"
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
  if (auto ok = write_atomically(*data / "applications" / desktop_name, entry); !ok) return ok;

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
