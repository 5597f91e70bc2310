// Decoding of a command's page arguments, with the texts the page sees for bad ones.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuvo {

// Flag name -> on/off, as run_engine receives it.
using RunOptions = std::map<std::string, bool>;

// How a JSON value is named in a type error: `integer `5``, `string "yes"`, `map`, ...
std::string describe_json_value(const nlohmann::json& value);

// "invalid args `KEY` for command `NAME`: " + cause.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static std::expected<std::string, std::string> decode(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a string");
  }
};

template <>
struct ArgDecoder<RunOptions> {
  static std::expected<RunOptions, std::string> decode(const nlohmann::json& v) {
    if (!v.is_object())
      return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a map");
    RunOptions options;
    for (const auto& [name, flag] : v.items()) {
      if (!flag.is_boolean())
        return std::unexpected("invalid type: " + describe_json_value(flag) +
                               ", expected a boolean");
      options[name] = flag.get<bool>();
    }
    return options;
  }
};

template <>
struct ArgDecoder<nlohmann::json> {
  static std::expected<nlohmann::json, std::string> decode(const nlohmann::json& v) { return v; }
};

// The member `key` of `args` decoded as T, or the whole error text for the page.
template <class T>
std::expected<T, std::string> decode_arg(const nlohmann::json& args, std::string_view key,
                                         std::string_view command) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return std::unexpected(invalid_args(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  auto value = ArgDecoder<T>::decode(*it);
  if (!value) return std::unexpected(invalid_args(key, command, value.error()));
  return value;
}

}  // namespace nuvo
