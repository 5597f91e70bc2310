// The news feed and the profile of the signed-in user.
//
// get_news decodes the server's payload field by field into records of its own and encodes them
// again for the page, so a payload that does not fit fails the whole command with the decoder's
// message. get_profile passes its payload through unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/api/endpoints.hpp"
#include "shell/app_handle.hpp"

namespace nuvo {

// An engine version that a news action offers.
struct Version {
  std::string id;
  std::string title;
  friend bool operator==(const Version&, const Version&) = default;
};

// A button or link of a news entry.
struct NewsAction {
  std::string type;    // "button" or "link"; held as text, never tested
  std::string action;  // "engine::install", "manager::upgrade"
  std::optional<std::string> label;
  std::optional<std::string> style;
  std::optional<Version> version;
  std::optional<std::string> url;
  friend bool operator==(const NewsAction&, const NewsAction&) = default;
};

// One entry of the news feed; every member is required.
struct NewsItem {
  std::int32_t id = 0;
  std::string image;
  std::vector<std::string> tags;
  std::string title;
  std::string description;
  std::vector<NewsAction> actions;
  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

template <class T>
using Decoded = std::expected<T, std::string>;

// ---- decoding
//
// A record comes as an object (members by name, visited in the byte order of their keys, unknown
// keys skipped unexamined, then the first missing required member in declaration order reported)
// or as an array (members by position in declaration order, every position present, optional
// ones possibly null). Messages are worded like the JSON reader's: "invalid type: null, expected
// a sequence", "missing field `image`", "invalid length 5, expected struct NewsItem with 6
// elements", "invalid length 7, expected fewer elements in array", "invalid value: integer
// `2147483648`, expected i32".

enum class NewsItemField { id, image, tags, title, description, actions, skip };
enum class NewsActionField { type, action, label, style, version, url, skip };
enum class VersionField { id, title, skip };

[[nodiscard]] NewsItemField match_news_item_field(std::string_view key);
[[nodiscard]] NewsActionField match_news_action_field(std::string_view key);
[[nodiscard]] VersionField match_version_field(std::string_view key);

[[nodiscard]] Decoded<NewsItem> news_item_from_object(const nlohmann::json::object_t& object);
[[nodiscard]] Decoded<NewsItem> news_item_from_array(const nlohmann::json::array_t& array);
[[nodiscard]] Decoded<NewsItem> deserialize_news_item(const nlohmann::json& value);
// The payload of the news reply: an array of NewsItem.
[[nodiscard]] Decoded<std::vector<NewsItem>> deserialize_news_items(const nlohmann::json& value);

[[nodiscard]] Decoded<NewsAction> news_action_from_object(const nlohmann::json::object_t& object);
[[nodiscard]] Decoded<NewsAction> news_action_from_array(const nlohmann::json::array_t& array);
[[nodiscard]] Decoded<NewsAction> deserialize_news_action(const nlohmann::json& value);
// A NewsItem's `actions`.
[[nodiscard]] Decoded<std::vector<NewsAction>> deserialize_news_actions(
    const nlohmann::json& value);

[[nodiscard]] Decoded<Version> version_from_object(const nlohmann::json::object_t& object);
[[nodiscard]] Decoded<Version> version_from_array(const nlohmann::json::array_t& array);
[[nodiscard]] Decoded<Version> deserialize_version(const nlohmann::json& value);
// The `version` of a NewsAction: null is absent, anything else must be a Version.
[[nodiscard]] Decoded<std::optional<Version>> deserialize_optional_version(
    const nlohmann::json& value);

// ---- encoding: members in declaration order, absent optionals as null

[[nodiscard]] nlohmann::ordered_json serialize_version(const Version& version);
[[nodiscard]] nlohmann::ordered_json serialize_news_action(const NewsAction& action);
[[nodiscard]] nlohmann::ordered_json serialize_news_item(const NewsItem& item);

// ---- commands

inline constexpr std::string_view kTokenNotFound = "Token not found";
inline constexpr std::string_view kPayloadNotFound = "Payload not found";

// The news list for the page; an empty array, with nothing sent, when no token is stored.
[[nodiscard]] CommandResult get_news(AppHandle& app, const api::Endpoints& endpoints = {});

// The profile payload exactly as the server sent it (objects in key order), null included.
[[nodiscard]] CommandResult get_profile(const api::Endpoints& endpoints = {});

}  // namespace nuvo
