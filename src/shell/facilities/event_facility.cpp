/*
 * Serves the event facility's page commands through a table. listen and unlisten add and remove
 * the caller web view's registrations in the shared EventQueue. emit and emit_to pass events to
 * App::Impl::deliver, which queues them for the listening web views and answers the caller right
 * away.
 */
#include "shell/facilities/event_facility.hpp"

#include "shell/facilities/command_table.hpp"

namespace nuvo::shell {
namespace {

using nlohmann::json;

// The text argument `key`, or null.
const json* text_member(const CommandContext& c, std::string_view key) {
  const json* value = c.member(key);
  return value && value->is_string() ? value : nullptr;
}

void listen(EventFacility&, const CommandContext& c) {
  const json* event = text_member(c, "event");
  const json* handler = c.member("handler");
  // The handler id must be an integer, because it is the id the page script's listen assigned and
  // will look up again in dispatch.
  if (!event || !handler || !handler->is_number_integer())
    return c.fail("listen needs an event name and a handler id");
  // The registration is filed under the calling web view. Other views therefore never receive
  // events for this handler id.
  c.impl.events.listen(c.call.webview_id, event->get<std::string>(), handler->get<std::int64_t>());
  c.answer(*handler);
}

// "emit" to every window, "emit_to" to the one its target names.
void emit(EventFacility&, const CommandContext& c) {
  const json* event = text_member(c, "event");
  if (!event) return c.fail(std::string(c.command) + " needs an event name");
  json payload = nullptr;
  if (const json* p = c.member("payload")) payload = *p;
  std::optional<std::string> target;
  if (c.command == "emit_to") {
    // The target is a window label, or an object naming one.
    const json* t = c.member("target");
    if (t && t->is_string()) target = t->get<std::string>();
    // The target "main" and the target {"label":"main"} both name window "main".
    if (t && t->is_object() && t->contains("label") && (*t)["label"].is_string())
      target = (*t)["label"].get<std::string>();
    if (!target) return c.fail("emit_to needs a target window");
  }
  // The event reaches only the listeners registered when it is queued. The answer comes before any
  // of them runs.
  c.impl.deliver(event->get<std::string>(), payload, target);
  c.answer(nullptr);
}

void unlisten(EventFacility&, const CommandContext& c) {
  const json* event = text_member(c, "event");
  const json* id = c.member("eventId");
  if (!event || !id || !id->is_number_integer())
    return c.fail("unlisten needs an event name and an event id");
  // Every registration matching the web view, event and id is removed. Removing one that does not
  // exist still answers null.
  c.impl.events.unlisten(c.call.webview_id, event->get<std::string>(), id->get<std::int64_t>());
  c.answer(nullptr);
}

constexpr FacilityCommand<EventFacility> kCommands[] = {
    {"listen", listen},
    {"emit", emit},
    {"emit_to", emit},
    {"unlisten", unlisten},
};

}  // namespace

bool EventFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
