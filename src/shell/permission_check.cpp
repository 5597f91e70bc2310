// The permission set applied to the calls of the shell's facility commands.
#include "permissions.hpp"
#include "shell/app_impl.hpp"

namespace nuvo::shell {

std::optional<std::string> opener_scope_error(const AppContext& context, const std::string& url) {
  auto allowed = opener_allows(context.permissions, url);
  if (allowed) return std::nullopt;
  return allowed.error();
}

std::optional<std::string> facility_call_refusal(const App::Impl& impl, const Invoke& call) {
  // The calling frame's origin decides, not the web view's top page: a foreign frame inside the
  // local page gets no local rights.
  CallingContext calling = call.origin == local_origin ? CallingContext::local_page()
                                                       : CallingContext::remote_page(call.origin);
  // Each window holds one web view, labelled like its window.
  auto granted = check_command(impl.context.permissions, call.command, call.window_label,
                               call.window_label, calling);
  if (granted) return std::nullopt;
  return granted.error();
}

}  // namespace nuvo::shell
