#include "commands/plugins/plugins.hpp"

#include <optional>

#include "commands/api/signed_request.hpp"

namespace nuvo {
namespace {

std::optional<std::string_view> store_path(std::string_view store_type) {
  if (store_type == "installed") return "/nuvo/plugins/installed";
  if (store_type == "marketplace") return "/nuvo/plugins/marketplace";
  if (store_type == "installed_local") return "/nuvo/plugins/installed/local";
  return std::nullopt;
}

}  // namespace

std::expected<nlohmann::json, std::string> fetch_plugins(AppHandle& app,
                                                         std::string_view store_type,
                                                         const api::Endpoints& endpoints) {
  api::SignedRequest how;
  // Chosen only once a token is there: signed out, the type is not even looked at.
  how.request = [&]() -> std::expected<api::Request, std::string> {
    const auto path = store_path(store_type);
    if (!path)
      return std::unexpected(std::string(kUnknownStoreTypePrefix) + std::string(store_type));
    return api::get(endpoints.api(*path));
  };
  how.app = &app;
  // The list requests name the client twice: once among the device headers, once on their own.
  how.client_id_again = true;
  // Signed out, the lists are simply empty.
  how.signed_out = nlohmann::json::array();
  how.reply = api::ReplyRule::strict();
  return api::send_signed(how);
}

}  // namespace nuvo
