// Reading desktop entries and key files the way the tests compare them.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace nuvo::e2e {

// One group of a key file ("[Name]" up to the next group): its values by key, and its lines as
// written, for the tests about which lines are kept.
struct KeyFileGroup {
  std::map<std::string, std::string> values;
  std::vector<std::string> lines;

  std::string value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "<missing>" : it->second;
  }
};

inline std::map<std::string, KeyFileGroup> parse_key_file(const std::string& text) {
  std::map<std::string, KeyFileGroup> groups;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      groups[current];
      continue;
    }
    groups[current].lines.push_back(line);
    if (auto eq = line.find('='); eq != std::string::npos) {
      groups[current].values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return groups;
}

// The Exec value that the Desktop Entry rules give for one program path and "%u": the path in
// double quotes with ", `, $ and \ escaped by a backslash, and then, as for every string value,
// each backslash written twice; a % of the path is written %%.
inline std::string expected_exec(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\"";
  std::string value;
  for (char c : quoted) {
    value += c;
    if (c == '\\' || c == '%') value += c;
  }
  return value + " %u";
}

}  // namespace nuvo::e2e
