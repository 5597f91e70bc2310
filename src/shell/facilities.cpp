/*
 * Implements the page commands of the event facility, along with the setup steps of the store,
 * single-instance and deep-link facilities. Each setup runs against the App before the windows
 * open. Of these, only the single-instance setup can end the process early. The event commands
 * answer each call themselves, including on bad arguments. They return false only for a command
 * name they do not know.
 */
#include "shell/facilities.hpp"

#include <cstdlib>

#include "platform/known_folders.hpp"
#include "platform/url_scheme.hpp"
#include "shell/app_impl.hpp"

namespace nuvo::shell {

bool EventFacility::handle(App& app, std::string_view command, Invoke& call) {
  App::Impl& impl = app.impl();
  const auto& args = call.args;
  // The event name is looked up once for all three commands. Arguments that are not an object
  // count as missing.
  auto event = args.is_object() ? args.find("event") : args.end();
  if (command == "listen") {
    auto handler = args.is_object() ? args.find("handler") : args.end();
    if (event == args.end() || !event->is_string() || handler == args.end() ||
        !handler->is_number_integer()) {
      call.resolver.resolve(std::unexpected("listen needs an event name and a handler id"));
      return true;
    }
    impl.listeners.push_back(
        {call.webview_id, event->get<std::string>(), handler->get<std::int64_t>()});
    // The answer is the handler id the page sent, echoed back.
    call.resolver.resolve(*handler);
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    if (event == args.end() || !event->is_string()) {
      call.resolver.resolve(std::unexpected(std::string(command) + " needs an event name"));
      return true;
    }
    // When no payload is given, the event is delivered with a null payload.
    nlohmann::json payload = nullptr;
    if (auto p = args.find("payload"); p != args.end()) payload = *p;
    std::optional<std::string> target;
    if (command == "emit_to") {
      // The target is a window label, or an object naming one.
      auto t = args.find("target");
      if (t != args.end() && t->is_string()) target = t->get<std::string>();
      // The target "main" and the target {"label":"main"} both name window "main". Any other shape
      // leaves target empty and the call is refused.
      if (t != args.end() && t->is_object() && t->contains("label") && (*t)["label"].is_string())
        target = (*t)["label"].get<std::string>();
      if (!target) {
        call.resolver.resolve(std::unexpected(std::string("emit_to needs a target window")));
        return true;
      }
    }
    // Delivery only queues the event. The call is answered before any listener receives it.
    impl.deliver(event->get<std::string>(), payload, target);
    call.resolver.resolve(nlohmann::json(nullptr));
    return true;
  }
  if (command == "unlisten") {
    auto id = args.is_object() ? args.find("eventId") : args.end();
    if (event == args.end() || !event->is_string() || id == args.end() ||
        !id->is_number_integer()) {
      call.resolver.resolve(std::unexpected("unlisten needs an event name and an event id"));
      return true;
    }
    std::erase_if(impl.listeners, [&](const App::Impl::Listener& l) {
      return l.view_id == call.webview_id && l.event == event->get<std::string>() &&
             l.handler == id->get<std::int64_t>();
    });
    call.resolver.resolve(nlohmann::json(nullptr));
    return true;
  }
  // False makes the bridge answer that the command is not supported.
  return false;
}

std::expected<void, std::string> StoreFacility::setup(App& app) {
  std::string identifier = app.config().identifier;
  // The identifier is captured by value. The data folder is only resolved when the store
  // collection asks for it, and a missing home folder comes back to it as an error.
  stores_ = std::make_unique<StoreCollection>(
      [identifier]() -> std::expected<std::filesystem::path, std::string> {
        auto home = platform::roaming_data_home();
        if (!home) return std::unexpected(home.error());
        return *home / identifier;
      });
  return {};
}

void StoreFacility::on_event(App&, const RunEvent& event) {
  // The final exit writes every open store before the process ends.
  if (event.kind == RunEventKind::exit && stores_) (void)stores_->save_all();
}

std::expected<void, std::string> SingleInstanceFacility::setup(App& app) {
  App::Impl& impl = app.impl();
  // The handler is installed before registration. It is then in place when this instance, as
  // primary, receives a later launch's arguments.
  impl.on_second_instance = callback_;
  GError* error = nullptr;
  // With no session bus GApplication registers as primary; every launch is then a full one.
  if (!g_application_register(G_APPLICATION(impl.gtk_app), nullptr, &error)) {
    g_clear_error(&error);
    return {};
  }
  if (g_application_get_is_remote(G_APPLICATION(impl.gtk_app))) {
    // As a secondary instance, this launch hands its arguments to the primary through
    // g_application_run, using argv that points into impl.args. The process then exits with that
    // status, and setup never returns.
    int status = g_application_run(G_APPLICATION(impl.gtk_app), static_cast<int>(impl.args.size()),
                                   impl.argv.data());
    std::exit(status);
  }
  return {};
}

std::expected<void, std::string> DeepLinkFacility::setup(App& app) {
  const AppConfig& config = app.config();
  identifier_ = config.identifier;
  display_name_ = config.description;
  // The list is cleared first, so a repeated setup does not add the schemes twice. A missing or
  // malformed "deep-link" entry leaves the list empty, and entries that are not text are skipped.
  schemes_.clear();
  const auto& plugins = config.plugins;
  auto it = plugins.find("deep-link");
  // "deep-link"."desktop"."schemes": a list of scheme names.
  const nlohmann::json* schemes = nullptr;
  if (it != plugins.end() && it->is_object())
    if (auto desktop = it->find("desktop"); desktop != it->end() && desktop->is_object())
      if (auto list = desktop->find("schemes"); list != desktop->end()) schemes = &*list;
  if (schemes && schemes->is_array())
    for (const auto& s : *schemes)
      if (s.is_string()) schemes_.push_back(s.get<std::string>());
  return {};
}

std::expected<void, std::string> DeepLinkFacility::register_all() {
  auto exe = platform::current_executable();
  if (!exe) return std::unexpected(exe.error());
  for (const auto& scheme : schemes_) {
    auto ok = platform::register_url_scheme(
        {.identifier = identifier_, .name = display_name_, .scheme = scheme, .executable = *exe});
    // The first failure is returned at once. Schemes registered before it stay registered.
    if (!ok) return ok;
  }
  return {};
}

}  // namespace nuvo::shell
