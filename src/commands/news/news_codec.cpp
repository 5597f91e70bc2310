// Decoders and encoders of the news records.
#include <cstdint>
#include <limits>

#include "commands/news/news.hpp"
#include "utils/json_text.hpp"

namespace nuvo {

namespace {

using nlohmann::json;
using Error = std::optional<std::string>;  // none: that step went well

// These are the record names used in type and length messages. For example,
// record_with(kNewsItemRecord, 6) gives "struct NewsItem with 6 elements".
constexpr std::string_view kNewsItemRecord = "struct NewsItem";
constexpr std::string_view kNewsActionRecord = "struct NewsAction";
constexpr std::string_view kVersionRecord = "struct Version";
// Each count is the number of positions in a record's array form: the members of NewsItem,
// NewsAction and Version in declaration order.
constexpr std::size_t kNewsItemLength = 6;
constexpr std::size_t kNewsActionLength = 6;
constexpr std::size_t kVersionLength = 2;

// How a met value is named in a message: `integer `5``, `string "7"`, `map`, ...
std::string describe(const json& value) {
  // Arrays are named "sequence" and objects "map"; describe_json decides how scalars are worded.
  return describe_json(value, {.array = "sequence", .object = "map", .other = "value"});
}

// Used when the JSON kind is wrong. invalid_value below is for a value of the right kind that is
// out of range.
std::string invalid_type(const json& met, std::string_view wanted) {
  return "invalid type: " + describe(met) + ", expected " + std::string(wanted);
}

std::string invalid_value(const json& met, std::string_view wanted) {
  return "invalid value: " + describe(met) + ", expected " + std::string(wanted);
}

// length is the count actually met. wanted is either a record_with text or "fewer elements in
// array".
std::string invalid_length(std::size_t length, std::string_view wanted) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(wanted);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string record_with(std::string_view record, std::size_t length) {
  return std::string(record) + " with " + std::to_string(length) + " elements";
}

// Only JSON strings pass. Numbers, booleans and null are refused, never converted to text.
Decoded<std::string> decode_string(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

// Null reads as absent. Any other value must be a string, so "" stays a present, empty text.
Decoded<std::optional<std::string>> decode_optional_string(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = decode_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// nlohmann stores parsed non-negative integers as unsigned and negative ones as signed, so both
// kinds are range-checked. Floats, even 3.0, match neither branch and get invalid_type.
Decoded<std::int32_t> decode_i32(const json& value) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // This is tested first because is_number_integer is also true for unsigned values. For example,
  // 2147483648 exceeds kMax and gives "invalid value: integer `2147483648`, expected i32".
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(kMax))
      return std::unexpected(invalid_value(value, "i32"));
    return static_cast<std::int32_t>(number);
  }
  // Only signed-stored numbers reach this point. For example, -2147483649 is below kMin and is
  // refused as an invalid value.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < kMin || number > kMax) return std::unexpected(invalid_value(value, "i32"));
    return static_cast<std::int32_t>(number);
  }
  return std::unexpected(invalid_type(value, "i32"));
}

// The first element that is not a string fails the whole list. An empty array gives an empty
// vector.
Decoded<std::vector<std::string>> decode_strings(const json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    auto text = decode_string(element);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Stores a decoded value in `slot`, or gives its error.
template <class T, class U>
Error take(Decoded<U> decoded, T& slot) {
  // On error the slot is left as it was; every caller then stops at that first error.
  if (!decoded) return std::move(decoded.error());
  slot = std::move(*decoded);
  return std::nullopt;
}

// The positional form: `length` positions, read in order by `read(index, element)`. An element
// that fails ends the reading; a short array fails when the first missing position is reached, a
// long one after the positions have been read.
template <class Read>
Error read_positions(const json::array_t& array, std::size_t length, std::string_view record,
                     Read&& read) {
  // With length 6 and a 5-element array, positions 0 to 4 are read and i=5 fails with "invalid
  // length 5, expected struct NewsItem with 6 elements". A 7-element array reads all 6 positions,
  // then fails with "invalid length 7, expected fewer elements in array".
  for (std::size_t i = 0; i < length; ++i) {
    if (i >= array.size()) return invalid_length(array.size(), record_with(record, length));
    // An element error returns before any length check. So a bad element 2 in a too-short array
    // reports the element, not the length.
    if (auto error = read(i, array[i])) return error;
  }
  if (array.size() > length) return invalid_length(array.size(), "fewer elements in array");
  return std::nullopt;
}

}  // namespace

// ---- field matchers

NewsItemField match_news_item_field(std::string_view key) {
  // Matching is exact and case-sensitive. Any other key, such as "ID", is skipped without its
  // value being looked at.
  if (key == "id") return NewsItemField::id;
  if (key == "image") return NewsItemField::image;
  if (key == "tags") return NewsItemField::tags;
  if (key == "title") return NewsItemField::title;
  if (key == "description") return NewsItemField::description;
  if (key == "actions") return NewsItemField::actions;
  return NewsItemField::skip;
}

NewsActionField match_news_action_field(std::string_view key) {
  if (key == "type") return NewsActionField::type;
  if (key == "action") return NewsActionField::action;
  if (key == "label") return NewsActionField::label;
  if (key == "style") return NewsActionField::style;
  if (key == "version") return NewsActionField::version;
  if (key == "url") return NewsActionField::url;
  return NewsActionField::skip;
}

VersionField match_version_field(std::string_view key) {
  if (key == "id") return VersionField::id;
  if (key == "title") return VersionField::title;
  return VersionField::skip;
}

// ---- Version

Decoded<Version> version_from_object(const json::object_t& object) {
  std::optional<std::string> id;
  std::optional<std::string> title;
  // Keys arrive in byte order, so when both id and title hold wrong kinds, id's error is the one
  // reported.
  for (const auto& [key, value] : object) {  // std::map: byte order of the keys
    Error error;
    switch (match_version_field(key)) {
      case VersionField::id:
        error = take(decode_string(value), id);
        break;
      case VersionField::title:
        error = take(decode_string(value), title);
        break;
      case VersionField::skip:
        break;
    }
    if (error) return std::unexpected(std::move(*error));
  }
  // Missing members are checked after the loop in declaration order, so an object lacking both
  // reports `id`.
  if (!id) return std::unexpected(missing_field("id"));
  if (!title) return std::unexpected(missing_field("title"));
  return Version{std::move(*id), std::move(*title)};
}

// The lambda maps position 0 to id and position 1 to title. With length 2, read_positions never
// passes a higher index.
Decoded<Version> version_from_array(const json::array_t& array) {
  Version version;
  auto error = read_positions(
      array, kVersionLength, kVersionRecord, [&](std::size_t i, const json& element) -> Error {
        return take(decode_string(element), i == 0 ? version.id : version.title);
      });
  if (error) return std::unexpected(std::move(*error));
  return version;
}

Decoded<Version> deserialize_version(const json& value) {
  // Any other kind, null included, is a type error naming "struct Version". Null is accepted only
  // by deserialize_optional_version.
  if (value.is_object()) return version_from_object(value.get_ref<const json::object_t&>());
  if (value.is_array()) return version_from_array(value.get_ref<const json::array_t&>());
  return std::unexpected(invalid_type(value, kVersionRecord));
}

Decoded<std::optional<Version>> deserialize_optional_version(const json& value) {
  // A NewsAction's version may be null, in either form. A non-null value must then decode fully as
  // a Version, or the action fails.
  if (value.is_null()) return std::optional<Version>();
  auto version = deserialize_version(value);
  if (!version) return std::unexpected(version.error());
  return std::optional<Version>(std::move(*version));
}

// ---- NewsAction

Decoded<NewsAction> news_action_from_object(const json::object_t& object) {
  // type and action are required, so they are tracked as optionals. The optional members go
  // straight into result, where a missing key leaves them absent.
  std::optional<std::string> type;
  std::optional<std::string> action;
  NewsAction result;
  // The byte order is action, label, style, type, url, version. So with both action and type of
  // the wrong kind, action's error is the one reported.
  for (const auto& [key, value] : object) {
    Error error;
    switch (match_news_action_field(key)) {
      case NewsActionField::type:
        error = take(decode_string(value), type);
        break;
      case NewsActionField::action:
        error = take(decode_string(value), action);
        break;
      case NewsActionField::label:
        error = take(decode_optional_string(value), result.label);
        break;
      case NewsActionField::style:
        error = take(decode_optional_string(value), result.style);
        break;
      case NewsActionField::version:
        error = take(deserialize_optional_version(value), result.version);
        break;
      case NewsActionField::url:
        error = take(decode_optional_string(value), result.url);
        break;
      case NewsActionField::skip:
        break;
    }
    if (error) return std::unexpected(std::move(*error));
  }
  // type is reported before action even though action was visited first, because the missing
  // checks follow declaration order.
  if (!type) return std::unexpected(missing_field("type"));
  if (!action) return std::unexpected(missing_field("action"));
  result.type = std::move(*type);
  result.action = std::move(*action);
  return result;
}

Decoded<NewsAction> news_action_from_array(const json::array_t& array) {
  NewsAction result;
  auto error =
      read_positions(array, kNewsActionLength, kNewsActionRecord,
                     [&](std::size_t i, const json& element) -> Error {
                       // Indices 0 to 5 arrive in order. Index 5 reaches default, which reads url.
                       switch (i) {
                         case 0:
                           return take(decode_string(element), result.type);
                         case 1:
                           return take(decode_string(element), result.action);
                         case 2:
                           return take(decode_optional_string(element), result.label);
                         case 3:
                           return take(decode_optional_string(element), result.style);
                         case 4:
                           return take(deserialize_optional_version(element), result.version);
                         default:
                           return take(decode_optional_string(element), result.url);
                       }
                     });
  if (error) return std::unexpected(std::move(*error));
  return result;
}

Decoded<NewsAction> deserialize_news_action(const json& value) {
  if (value.is_object()) return news_action_from_object(value.get_ref<const json::object_t&>());
  if (value.is_array()) return news_action_from_array(value.get_ref<const json::array_t&>());
  return std::unexpected(invalid_type(value, kNewsActionRecord));
}

// One failing action fails the whole list, and through news_item_* the whole news item.
Decoded<std::vector<NewsAction>> deserialize_news_actions(const json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<NewsAction> actions;
  actions.reserve(value.size());
  for (const auto& element : value) {
    auto action = deserialize_news_action(element);
    if (!action) return std::unexpected(action.error());
    actions.push_back(std::move(*action));
  }
  return actions;
}

// ---- NewsItem

Decoded<NewsItem> news_item_from_object(const json::object_t& object) {
  // All six members are required, so each is held as an optional until the loop ends.
  std::optional<std::int32_t> id;
  std::optional<std::string> image;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::vector<NewsAction>> actions;
  // The byte order here is actions, description, id, image, tags, title. The nested actions list
  // is therefore decoded first, and its error outranks those of the later keys.
  for (const auto& [key, value] : object) {
    Error error;
    switch (match_news_item_field(key)) {
      case NewsItemField::id:
        error = take(decode_i32(value), id);
        break;
      case NewsItemField::image:
        error = take(decode_string(value), image);
        break;
      case NewsItemField::tags:
        error = take(decode_strings(value), tags);
        break;
      case NewsItemField::title:
        error = take(decode_string(value), title);
        break;
      case NewsItemField::description:
        error = take(decode_string(value), description);
        break;
      case NewsItemField::actions:
        error = take(deserialize_news_actions(value), actions);
        break;
      case NewsItemField::skip:
        break;
    }
    if (error) return std::unexpected(std::move(*error));
  }
  // Declaration order decides which absent member is named. For example, an object holding only
  // title gives "missing field `id`".
  if (!id) return std::unexpected(missing_field("id"));
  if (!image) return std::unexpected(missing_field("image"));
  if (!tags) return std::unexpected(missing_field("tags"));
  if (!title) return std::unexpected(missing_field("title"));
  if (!description) return std::unexpected(missing_field("description"));
  if (!actions) return std::unexpected(missing_field("actions"));
  // *id is a plain int32_t and is copied; the other members are moved out of their optionals.
  return NewsItem{*id,
                  std::move(*image),
                  std::move(*tags),
                  std::move(*title),
                  std::move(*description),
                  std::move(*actions)};
}

// An item in array form is [id, image, tags, title, description, actions] with all six present.
// None of these decoders accepts null, so no position may be null.
Decoded<NewsItem> news_item_from_array(const json::array_t& array) {
  NewsItem item;
  auto error = read_positions(array, kNewsItemLength, kNewsItemRecord,
                              [&](std::size_t i, const json& element) -> Error {
                                switch (i) {
                                  case 0:
                                    return take(decode_i32(element), item.id);
                                  case 1:
                                    return take(decode_string(element), item.image);
                                  case 2:
                                    return take(decode_strings(element), item.tags);
                                  case 3:
                                    return take(decode_string(element), item.title);
                                  case 4:
                                    return take(decode_string(element), item.description);
                                  default:
                                    // Index 5, the last position, holds the actions list.
                                    return take(deserialize_news_actions(element), item.actions);
                                }
                              });
  if (error) return std::unexpected(std::move(*error));
  return item;
}

Decoded<NewsItem> deserialize_news_item(const json& value) {
  // Other kinds, such as a string or null, give an invalid-type message naming "struct NewsItem".
  if (value.is_object()) return news_item_from_object(value.get_ref<const json::object_t&>());
  if (value.is_array()) return news_item_from_array(value.get_ref<const json::array_t&>());
  return std::unexpected(invalid_type(value, kNewsItemRecord));
}

Decoded<std::vector<NewsItem>> deserialize_news_items(const json& value) {
  // The payload as a whole must be an array. For example, a null payload gives "invalid type:
  // null, expected a sequence".
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<NewsItem> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    // The first bad item fails the whole feed, so no partial list is ever returned.
    auto item = deserialize_news_item(element);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// ---- encoders

namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  // An absent optional encodes as JSON null rather than being left out, so every key is present in
  // the output.
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json serialize_version(const Version& version) {
  // ordered_json keeps insertion order, so members come out in declaration order, unlike the byte
  // order the decoder visits.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = version.id;
  out["title"] = version.title;
  return out;
}

nlohmann::ordered_json serialize_news_action(const NewsAction& action) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["type"] = action.type;
  out["action"] = action.action;
  out["label"] = text_or_null(action.label);
  out["style"] = text_or_null(action.style);
  // Both arms become ordered_json: a nested Version object or null.
  out["version"] = action.version ? serialize_version(*action.version) : nullptr;
  out["url"] = text_or_null(action.url);
  return out;
}

nlohmann::ordered_json serialize_news_item(const NewsItem& item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The id is encoded as a JSON number.
  out["id"] = item.id;
  out["image"] = item.image;
  // The vector converts to a JSON array; empty tags give [].
  out["tags"] = item.tags;
  out["title"] = item.title;
  out["description"] = item.description;
  // The array is built explicitly so that an item with no actions encodes as [] rather than null.
  nlohmann::ordered_json actions = nlohmann::ordered_json::array();
  for (const auto& action : item.actions) actions.push_back(serialize_news_action(action));
  out["actions"] = std::move(actions);
  return out;
}

}  // namespace nuvo
