/*
 * Builds the script each page gets as its end of the bridge, and routes each call a page makes to
 * the native code that answers it. bridge_script fills in the window label, and the script then
 * posts commands as JSON to the ipc origin and receives event batches through deliver.
 * dispatch_invoke sends a "plugin:<facility>|<command>" name first through the permission check
 * and then to the named facility. Any other name goes to the program's command handler. Each path
 * answers the call once.
 */
#include "shell/app_impl.hpp"
#include "shell/bridge_script.hpp"

namespace nuvo::shell {

std::string bridge_script(std::string_view window_label) {
  // invoke posts the arguments as JSON, with an empty object when they are absent. It parses the
  // reply as JSON or keeps it as raw text, and rejects with that value on any non-OK status.
  // listen records the handler locally before it registers it natively, and drops it again if the
  // registration is refused.
  std::string script = R"JS((function () {
  if (window.__NUVO_IPC__) return;
  var windowLabel = __NUVO_WINDOW_LABEL__;
  var handlers = new Map();
  var nextId = 1;
  function invoke(command, args) {
    return fetch("ipc://localhost/" + encodeURIComponent(command), {
      method: "POST",
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
      body: JSON.stringify(args === undefined || args === null ? {} : args)
    }).then(function (response) {
      return response.text().then(function (text) {
        var value = null;
        if (text.length) {
          try { value = JSON.parse(text); } catch (e) { value = text; }
        }
        if (!response.ok) throw value;
        return value;
      });
    });
  }
  // Listeners: the native side keeps (event, id) per web view and hands over what is pending
  // as one batch, the JSON text of [[event, id, payload], ...] in emission order.
  function listen(event, handler) {
    // Events are delivered to the top page of each window; a frame would never hear them.
    if (window !== window.top)
      return Promise.reject("events are delivered to the top page of a window only");
    var id = nextId++;
    handlers.set(id, { event: event, fn: handler });
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      return function unlisten() {
        if (!handlers.delete(id)) return Promise.resolve();
        return invoke("plugin:event|unlisten", { event: event, eventId: id });
      };
    }, function (error) { handlers.delete(id); throw error; });
  }
  function dispatch(event, id, payload) {
    var entry = handlers.get(id);
    // Ids restart with each document: a stale registration must not reach another listener.
    if (!entry || entry.event !== event) return;
    try { entry.fn({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
  }
  function deliver(batch) {
    var items = JSON.parse(batch);
    for (var i = 0; i < items.length; i++) dispatch(items[i][0], items[i][1], items[i][2]);
  }
  Object.defineProperty(window, "__NUVO_IPC__", {
    value: Object.freeze({ invoke: invoke, listen: listen, deliver: deliver,
                           windowLabel: windowLabel }),
    configurable: false, writable: false, enumerable: false
  });
})();)JS";
  const std::string placeholder = "__NUVO_WINDOW_LABEL__";
  // The label goes in as a JSON string, so quotes and backslashes in it still form a valid script
  // string literal. The placeholder occurs once in the script.
  script.replace(script.find(placeholder), placeholder.size(),
                 nlohmann::json(std::string(window_label)).dump());
  return script;
}

namespace {

std::string not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace

void dispatch_invoke(App::Impl& impl, Invoke& call) {
  constexpr std::string_view prefix = "plugin:";
  if (call.command.starts_with(prefix)) {
    if (auto refused = facility_call_refusal(impl, call)) {
      call.resolver.resolve(std::unexpected(*refused));
      return;
    }
    // For example, "plugin:event|listen" gives rest "event|listen", facility "event" and command
    // "listen". A name with no bar finds no facility. In that case the short-circuit keeps
    // substr(bar + 1) from running.
    std::string_view rest = std::string_view(call.command).substr(prefix.size());
    auto bar = rest.find('|');
    Facility* facility = nullptr;
    if (bar != std::string_view::npos) facility = impl.self->facility(rest.substr(0, bar));
    // Granted, but not something this program offers.
    if (!facility || !facility->handle(*impl.self, rest.substr(bar + 1), call))
      call.resolver.resolve(
          std::unexpected("Command " + call.command + " is not supported by this program"));
    return;
  }
  // A missing handler, or one that returns false, leaves the call unanswered, so it is answered
  // here as not found.
  if (!impl.handler || !impl.handler(call))
    call.resolver.resolve(std::unexpected(not_found(call.command)));
}

}  // namespace nuvo::shell
