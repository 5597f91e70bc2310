// The news decoders, fed any JSON reply: the whole list as get_news reads it from "payload", and
// each record decoder on the value itself. Besides not crashing or throwing, an error is a
// message, and whatever decodes encodes for the page, prints, and decodes again to the same
// records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/api/envelope.hpp"
#include "commands/news/news.hpp"
#include "fuzz_check.hpp"

namespace nuvo::api {
std::expected<std::string, std::string> Reply::text() { std::abort(); }
}  // namespace nuvo::api

namespace {

using nlohmann::json;

// The page's text of an encoded record, read back as the server would have sent it.
json through_page(const nlohmann::ordered_json& encoded) {
  auto read = nuvo::api::decode_json(encoded.dump());
  NUVO_FUZZ_CHECK(read.has_value());
  return std::move(*read);
}

template <class T, class Decode, class Encode>
void check_round_trip(const json& value, Decode decode, Encode encode) {
  auto decoded = decode(value);
  if (!decoded) {
    NUVO_FUZZ_CHECK(!decoded.error().empty());
    return;
  }
  auto again = decode(through_page(encode(*decoded)));
  NUVO_FUZZ_CHECK(again && *again == *decoded);
}

nlohmann::ordered_json encode_items(const std::vector<nuvo::NewsItem>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(nuvo::serialize_news_item(item));
  return out;
}

nlohmann::ordered_json encode_actions(const std::vector<nuvo::NewsAction>& actions) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& action : actions) out.push_back(nuvo::serialize_news_action(action));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = nuvo::api::decode_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;

  const json payload = nuvo::api::ApiResponse::from(*reply).payload_or_null();
  for (const json* value : {&payload, static_cast<const json*>(&*reply)}) {
    check_round_trip<std::vector<nuvo::NewsItem>>(*value, nuvo::deserialize_news_items,
                                                  encode_items);
    check_round_trip<nuvo::NewsItem>(*value, nuvo::deserialize_news_item,
                                     nuvo::serialize_news_item);
    check_round_trip<std::vector<nuvo::NewsAction>>(*value, nuvo::deserialize_news_actions,
                                                    encode_actions);
    check_round_trip<nuvo::NewsAction>(*value, nuvo::deserialize_news_action,
                                       nuvo::serialize_news_action);
    check_round_trip<nuvo::Version>(*value, nuvo::deserialize_version, nuvo::serialize_version);
  }
  return 0;
}
