// Until the permission set is part of the context, every facility command is open to the
// caller and the opener allows its four schemes.
#include "shell/app_impl.hpp"

namespace nuvo::shell {

std::optional<std::string> opener_scope_error(const AppContext&, const std::string& url) {
  for (const char* prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(prefix)) return std::nullopt;
  return "Not allowed to open url " + url;
}

}  // namespace nuvo::shell
