#include "shell/facilities/single_instance_facility.hpp"

#include <cstdlib>

#include "shell/app_impl.hpp"

namespace nuvo::shell {

std::expected<void, std::string> SingleInstanceFacility::setup(App& app) {
  App::Impl& impl = impl_of(app);
  impl.on_second_instance = callback_;
  GError* error = nullptr;
  // With no session bus GApplication registers as primary; every launch is then a full one.
  if (!g_application_register(G_APPLICATION(impl.gtk_app), nullptr, &error)) {
    g_clear_error(&error);
    return {};
  }
  if (g_application_get_is_remote(G_APPLICATION(impl.gtk_app))) {
    int status = g_application_run(G_APPLICATION(impl.gtk_app), static_cast<int>(impl.args.size()),
                                   impl.argv.data());
    std::exit(status);
  }
  return {};
}

}  // namespace nuvo::shell
